// The lines `commit` and `restore` print about the commit they made and its sync.
#include "cli/commit_report.h"

#include <chrono>
#include <iostream>
#include <string>

#include "cli/agent_sync.h"
#include "cli/sync_status.h"
#include "cli/time_words.h"
#include "vesk/sync_settings.h"

namespace vesk::cli {

void print_commit_report(std::string_view agent_id, const CommitReport& report) {
  std::cout << report.summary << "\n" << std::flush;
  const auto now = std::chrono::system_clock::now();
  if (!report.sync) {
    const SyncSettings settings = load_sync_settings();
    if (const auto reminder = sync_reminder(settings, now)) {
      std::clog << "reminder: " << *reminder << "\n" << std::flush;
    }
    if (settings.state != SyncState::Enabled) return;
    if (const auto blocked = sync_blocked_reason(
            settings, /*ignore_wait=*/false, now,
            "\"vesk sync now --agent " + std::string(agent_id) + "\" syncs it now")) {
      std::cout << "sync: not yet, " << *blocked << "\n";
    }
    return;
  }
  // Another sync of the agent held it up: nothing failed, and that sync or the next one
  // takes the commit along.
  if (report.sync->ok() || report.sync->pull.result == PullResult::Busy) {
    std::cout << "sync: " << sync_summary(*report.sync) << "\n";
    return;
  }
  const SyncSettings after = load_sync_settings();
  std::string line = "sync failed: " + sync_summary(*report.sync);
  if (after.next_retry_after_ts) {
    line += "; next try " + retry_time_words(*after.next_retry_after_ts, now);
  }
  std::cerr << line << "\n" << std::flush;
}

}  // namespace vesk::cli
