// Bringing an agent in from the sync remote when this machine opens it for the first time.
#include "vesk/agent_join.h"

#include <string>
#include <utility>

#include "base/shown_text.h"
#include "common/sync/remote_git.h"
#include "common/sync/sync_git.h"
#include "platform/file_info.h"
#include "vesk/data_home.h"
#include "vesk/sync_limits.h"
#include "vesk/sync_settings.h"
#include "vesk/tracked/tracked_repo.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

bool remote_lacks_branch(const GitError& error) {
  return error.kind == GitErrorKind::NonZero &&
         error.stderr_text.find("couldn't find remote ref") != std::string::npos;
}

}  // namespace

Result<JoinReport, TrackedError> join_or_create_worktree(const AgentLock& held) {
  const std::string id = held.agent().text();
  JoinReport report;
  const auto open = [&](JoinOutcome outcome) -> Result<JoinReport, TrackedError> {
    auto worktree = ensure_worktree(held);
    if (!worktree.ok()) return make_error(std::move(worktree).error());
    report.worktree = std::move(worktree).value();
    report.outcome = outcome;
    return std::move(report);
  };
  if (platform::path_exists(agent_dir(id) / ".git")) return open(JoinOutcome::Existing);
  const SyncSettings settings = load_sync_settings();
  if (settings.state != SyncState::Enabled || !settings.remote_url) {
    return open(JoinOutcome::Created);
  }

  auto seed = ensure_tracked_repo();
  if (!seed.ok()) return make_error(std::move(seed).error());
  const std::string branch = agent_branch(id);
  const std::string tracking = "refs/remotes/origin/" + branch;
  // Through the one door to the remote (remote_git.h).
  auto fetched = run_remote_git(seed.value(), *settings.remote_url,
                                {RemoteRequest::Verb::FetchToTracking, branch}, SYNC_QUICK_TIMEOUT);
  if (!fetched.ok()) {
    if (remote_lacks_branch(fetched.error())) return open(JoinOutcome::Created);
    report.remote_error = std::move(fetched).error();
    return open(JoinOutcome::CreatedUnchecked);
  }
  // A branch left by an earlier worktree of the agent keeps its commits: no --force.
  (void)run_git(seed.value(), {"branch", "--no-track", branch, tracking},
                {.limit = SYNC_QUICK_TIMEOUT});
  return open(JoinOutcome::BroughtIn);
}

}  // namespace vesk
