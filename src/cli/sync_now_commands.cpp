// `vesk sync now`: pull and push every agent (or one) at once, without waiting out the
// back-off after a failure. It is also how commits made before sync was enabled get pushed.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/agent_sync.h"
#include "cli/command.h"
#include "cli/home_place.h"
#include "cli/remote_agent.h"
#include "cli/status_report.h"
#include "cli/time_words.h"
#include "common/agent_list.h"
#include "common/sync/remote_agents.h"
#include "vesk/data_home.h"
#include "vesk/sync_batch.h"
#include "vesk/sync_gate.h"
#include "vesk/sync_settings.h"
#include "vesk/tracked/error.h"

namespace vesk::cli {
namespace {

// What the run did for one agent: the line says what happened to it.
AgentSyncOutcome outcome_of(const AgentSyncResult& result) {
  if (result.error) return {false, result.error->display()};
  return {result.report.ok(), sync_summary(result.report)};
}

void tell_remote_only_agents(const std::vector<std::string>& remote,
                             const std::vector<std::string>& ids) {
  std::cout << format_remote_only_agents(agents_not_here(remote, ids)) << std::flush;
}

// The agents the remote has that this machine lacks, and how to bring one in, when the
// remote answers.
void ask_for_remote_only_agents(const std::vector<std::string>& ids) {
  const SyncSettings settings = load_sync_settings();
  if (!settings.remote_url) return;
  const auto listed = ask_remote_agents(*settings.remote_url);
  if (listed.ok()) tell_remote_only_agents(listed.value(), ids);
}

int sync_now(const std::string& only_agent) {
  if (!only_agent.empty() && !is_valid_id(only_agent)) {
    return report_failure(TrackedError::invalid_id(only_agent).display());
  }
  if (!only_agent.empty() && !agent_exists(only_agent)) {
    if (const auto refused = bring_in_or_refuse(only_agent, load_sync_settings())) return *refused;
  }
  if (const auto blocked =
          held_back_words(sync_gate(/*ignore_wait=*/true), std::chrono::system_clock::now())) {
    return report_failure("nothing synced: " + *blocked);
  }
  const std::vector<std::string> ids =
      only_agent.empty() ? list_agent_ids() : std::vector<std::string>{only_agent};
  if (ids.empty()) {
    std::cout << "no agents to sync\n";
    ask_for_remote_only_agents(ids);
    return EXIT_OK;
  }

  // One fetch and one push for every agent (sync_batch.h).
  const ManySyncReport synced = sync_agents({ids, /*push=*/true, BusyAgents::Wait});
  std::size_t failed = 0;
  for (const AgentSyncResult& result : synced.agents) {
    const AgentSyncOutcome outcome = outcome_of(result);
    if (!outcome.ok) ++failed;
    // A result like commit's sync line: stdout when it went through, stderr when it failed.
    (outcome.ok ? std::cout : std::cerr) << result.agent_id << ": " << outcome.summary << "\n"
                                         << std::flush;
  }
  const std::string agents = ids.size() == 1 ? " agent" : " agents";
  // The run asked the remote which agents it has; one that did not answer is not asked again.
  if (only_agent.empty()) {
    if (synced.remote_agents) {
      tell_remote_only_agents(*synced.remote_agents, ids);
    } else if (!synced.asked_remote) {
      ask_for_remote_only_agents(ids);
    }
  }
  if (failed > 0) {
    std::string line =
        std::to_string(failed) + " of " + std::to_string(ids.size()) + agents + " failed to sync";
    const SyncSettings after = load_sync_settings();
    if (after.state == SyncState::Enabled && after.next_retry_after_ts) {
      line += "; next automatic try " +
              retry_time_words(*after.next_retry_after_ts, std::chrono::system_clock::now());
    }
    return report_failure(line);
  }
  std::cout << "synced " << ids.size() << agents << "\n";
  return EXIT_OK;
}

}  // namespace

void add_sync_now_commands(CLI::App& sync_group, CommandTable& table) {
  CLI::App* sync = &sync_group;
  auto agent_id = std::make_shared<std::string>();
  CLI::App* now = sync->add_subcommand(
      "now", "Pull and push every agent (or one) now, also while waiting after a failure");
  now->add_option("--agent", *agent_id, "Only this agent")->type_name("ID");
  table.push_back({now, [agent_id] { return sync_now(*agent_id); }, CommandOutput::WhatItDid});
}

}  // namespace vesk::cli
