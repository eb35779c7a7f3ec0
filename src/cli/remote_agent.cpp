// Bringing in an agent that so far lives only on the sync remote.
#include "cli/remote_agent.h"

#include <iostream>
#include <string>

#include "cli/command.h"
#include "cli/home_place.h"
#include "common/sync/remote_git.h"
#include "common/sync/sync_failure.h"
#include "vesk/data_home.h"
#include "vesk/git.h"
#include "vesk/sync_limits.h"

namespace vesk::cli {

std::optional<int> bring_in_or_refuse(std::string_view agent_id, const SyncSettings& settings) {
  const std::string branch = agent_branch(agent_id);
  if (settings.state != SyncState::Enabled || !settings.remote_url) {
    return report_failure(unknown_agent_text(agent_id) +
                          "; with sync on, an agent of another machine is brought in from the "
                          "remote");
  }
  const std::string& url = *settings.remote_url;
  // Only asks whether the branch is there, as sync talks to the remote (remote_git.h).
  const auto listed = run_remote_git(std::nullopt, url, {RemoteRequest::Verb::ListHeads, branch},
                                     SYNC_QUICK_TIMEOUT);
  if (!listed.ok()) {
    return report_failure(unknown_agent_text(agent_id) + "; the remote could not be asked for " +
                          branch + ": " + failure_words(listed.error()));
  }
  if (listed.value().empty()) {
    return report_failure(unknown_agent_text(agent_id) + "; the remote has no branch " + branch +
                          " either");
  }
  std::clog << agent_id << ": not on this machine yet; bringing it in from branch " << branch
            << " of the remote\n"
            << std::flush;
  return std::nullopt;
}

}  // namespace vesk::cli
