// Committing files named by the caller in an agent's worktree, then handing over to the
// post-commit sync. Everything runs under the agent's lock, so a commit never interleaves with
// another commit or a pull of the same agent.
#include "vesk/tracked/commit.h"

#include <utility>

#include "common/sync/agent_sync_state.h"
#include "vesk/data_home.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/sync.h"
#include "vesk/sync_settings.h"
#include "vesk/tracked/locks.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

// Whether git's line "[a-brisk 1a2b3c4] subject" names the commit `full_id`.
bool summary_names(std::string_view summary, std::string_view full_id) {
  const std::size_t space = summary.find(' ');
  const std::size_t close = summary.find(']');
  if (space == std::string_view::npos || close == std::string_view::npos || close <= space + 1) {
    return false;
  }
  const std::string_view short_id = summary.substr(space + 1, close - space - 1);
  return full_id.substr(0, short_id.size()) == short_id;
}

// The same line for the branch tip, read from git: for a commit that a pull rebased, or one
// whose line git did not print.
std::string summary_of_head(std::string_view agent_id, const std::filesystem::path& worktree) {
  const auto head =
      run_git(worktree, {"log", "-1", "--format=%h] %s"}, {.limit = PAYLOAD_GIT_TIMEOUT});
  return "[" + agent_branch(agent_id) + " " + (head.ok() ? head.value() : "?]");
}

}  // namespace

Result<std::filesystem::path, TrackedError> prepare_worktree_for_commit(const AgentLock& held) {
  return ensure_settled_worktree(held);
}

Result<void, TrackedError> commit_agent_payload(std::string_view agent_id,
                                                const std::vector<std::string>& files,
                                                std::string_view message) {
  auto committed = commit_and_sync(agent_id, files, message);
  if (!committed.ok()) return make_error(std::move(committed).error());
  return {};
}

Result<CommitReport, TrackedError> commit_and_sync(std::string_view agent_id,
                                                   const std::vector<std::string>& files,
                                                   std::string_view message) {
  auto lock = lock_agent(agent_id);
  if (!lock.ok()) return make_error(std::move(lock).error());
  return commit_and_sync(lock.value(), files, message);
}

Result<CommitReport, TrackedError> commit_and_sync(const AgentLock& held,
                                                   const std::vector<std::string>& files,
                                                   std::string_view message,
                                                   SyncAfterCommit after) {
  const std::string& agent_id = held.agent().text();
  // The stamp's probes run while the worktree is made ready.
  CommitTrailer trailer(/*omit_project=*/false);
  auto worktree = prepare_worktree_for_commit(held);
  if (!worktree.ok()) return make_error(std::move(worktree).error());
  auto committed =
      commit_files_with_summary(worktree.value(), files, message, trailer, PAYLOAD_GIT_TIMEOUT);
  if (!committed.ok()) return make_error(std::move(committed).error());
  // The user has acted on what a pull settled in these files.
  forget_settles(agent_id, files);
  CommitReport report;
  report.summary = std::move(committed).value();
  if (after == SyncAfterCommit::ForHook) {
    after = load_sync_settings().hook_commits == HookCommitSync::Background ? SyncAfterCommit::Later
                                                                            : SyncAfterCommit::Now;
  }
  if (after == SyncAfterCommit::Later) {
    report.gate = sync_gate();
    report.sync_due = report.gate.open();
  } else {
    PostCommitSync synced = post_commit_sync(agent_branch(agent_id), worktree.value());
    report.gate = std::move(synced.gate);
    report.sync = std::move(synced.report);
  }
  const bool rebased_by_pull =
      report.sync && !report.sync->tip.empty() && !summary_names(report.summary, report.sync->tip);
  if (report.summary.empty() || rebased_by_pull) {
    report.summary = summary_of_head(agent_id, worktree.value());
  }
  return report;
}

}  // namespace vesk
