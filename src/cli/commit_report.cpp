// The lines `commit` and `restore` print about the commit they made and its sync.
#include "cli/commit_report.h"

#include <chrono>
#include <iostream>
#include <string>

#include "cli/agent_sync.h"
#include "cli/sync_status.h"
#include "cli/time_words.h"
#include "vesk/sync_gate.h"

namespace vesk::cli {

void print_commit_report(std::string_view agent_id, const CommitReport& report) {
  std::cout << report.summary << "\n" << std::flush;
  const auto now = std::chrono::system_clock::now();
  if (!report.sync) {
    if (const auto reminder = sync_reminder(report.gate, now)) {
      std::clog << "reminder: " << *reminder << "\n" << std::flush;
    }
    // Sync that is off says so in `vesk status`; only the wait after a failure is worth a line.
    if (report.gate.verdict != GateVerdict::Waiting) return;
    if (const auto waiting = held_back_words(
            report.gate, now,
            "\"vesk sync now --agent " + std::string(agent_id) + "\" syncs it now")) {
      std::cout << "sync: not yet, " << *waiting << "\n";
    }
    return;
  }
  // Another sync of the agent held it up: nothing failed, and that sync or the next one
  // takes the commit along.
  if (report.sync->ok() || report.sync->pull.result == PullResult::Busy) {
    std::cout << "sync: " << sync_summary(*report.sync) << "\n";
    return;
  }
  std::string line = "sync failed: " + sync_summary(*report.sync);
  if (report.gate.retry_after) {
    line += "; next try " + retry_time_words(*report.gate.retry_after, now);
  }
  std::cerr << line << "\n" << std::flush;
}

}  // namespace vesk::cli
