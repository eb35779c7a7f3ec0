// Pulling an agent branch from origin and pushing it back, each followed by its bookkeeping
// (sync_bookkeeping.h) and lines in the sync log.
//
// A pull never moves the agent's uncommitted work: the remote's commits are fetched, the
// agent's own commits are rebased onto them in a scratch worktree (scratch_rebase.h), and
// only then are the branch and the files that differ moved, leaving every edited file alone
// (worktree_update.h). No stash entry is made: the stash list is shared by every agent.
#include "vesk/sync_pull_push.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "common/agent_lock_hold.h"
#include "common/sync/pull_steps.h"
#include "common/sync/remote_git.h"
#include "common/sync/sync_bookkeeping.h"
#include "common/sync/sync_failure.h"
#include "common/sync/sync_log.h"
#include "vesk/agent_lock.h"
#include "vesk/sync_limits.h"
#include "vesk/sync_settings.h"

namespace vesk {
namespace {

// Why a push did not run: the agent's sync lock stayed taken.
constexpr std::string_view ANOTHER_SYNC_RUNS = "another sync of the agent is under way";

// The agent's sync lock for this thread, and its own lock still (or again) held if it was: a
// lock this thread holds already is nested at once; otherwise the agent's lock is let go
// while the sync lock is waited for, since a sync that holds that may be waiting for the
// agent's lock to update the worktree. nullopt when either was not had in time.
std::optional<AgentSyncLock> hold_sync_lock(const AgentId& agent) {
  if (holds_agent_sync_lock(agent)) {
    auto nested = AgentSyncLock::acquire(agent, std::chrono::milliseconds{0});
    return nested.ok() ? std::move(nested).value() : std::nullopt;
  }
  AgentLockLetGo away(agent);
  auto lock = AgentSyncLock::acquire(agent);
  const bool back = away.take_back();
  if (!lock.ok() || !lock.value().has_value() || !back) return std::nullopt;
  return std::move(lock).value();
}

PullReport busy(PullReport report) {
  report.result = PullResult::Busy;
  return report;
}

// The single pull's hold on the agent's lock for its update: the caller's lock, let go while
// the remote and the scratch rebase are at work. None for a branch that is no agent's.
class LetGoLock final : public UpdateLock {
 public:
  explicit LetGoLock(std::optional<AgentId> agent) : agent_(std::move(agent)) {
    if (agent_) away_.emplace(*agent_);
  }
  bool take() override { return !away_ || away_->take_back(); }
  void let_go() override {
    if (agent_) away_.emplace(*agent_);
  }

 private:
  std::optional<AgentId> agent_;
  std::optional<AgentLockLetGo> away_;
};

PullReport pull_into_worktree(std::string_view branch, const std::filesystem::path& worktree) {
  PullReport report = prepare_pull(branch, worktree);

  // The network and the scratch rebase touch neither the worktree nor the branch: the agent's
  // commits need not wait for them.
  LetGoLock lock(agent_of(branch));
  const std::string name(branch);
  auto fetched = run_remote_git(worktree, load_sync_settings().remote_url.value_or(""),
                                {RemoteRequest::Verb::Fetch, name}, SYNC_STEP_TIMEOUT);
  if (!fetched.ok()) {
    if (remote_lacks_branch(fetched.error())) {
      report.result = PullResult::RemoteLacksBranch;
      report.error = std::move(fetched).error();
      return report;
    }
    return failed_pull(std::move(report), PullStep::Fetch, std::move(fetched).error());
  }
  return pull_fetched(branch, worktree, std::move(report), lock);
}

}  // namespace

PullReport sync_pull(std::string_view branch, const std::filesystem::path& worktree) {
  std::optional<AgentSyncLock> sync_lock;
  if (const auto agent = agent_of(branch)) {
    sync_lock = hold_sync_lock(*agent);
    if (!sync_lock) return busy(PullReport{});
  }
  PullReport report = pull_into_worktree(branch, worktree);
  finish_pull(branch, report);
  return report;
}

namespace {

// The push itself, under the agent's sync lock, with its own lock let go.
GitOutcome push_branch(std::string_view branch, const std::filesystem::path& worktree) {
  std::optional<AgentLockLetGo> away;
  if (const auto agent = agent_of(branch)) away.emplace(*agent);
  auto run = run_remote_git(worktree, load_sync_settings().remote_url.value_or(""),
                            {RemoteRequest::Verb::Push, std::string(branch)}, SYNC_STEP_TIMEOUT);
  GitOutcome pushed = run.ok() ? GitOutcome{} : GitOutcome(make_error(std::move(run).error()));
  record_sync_outcome(pushed, branch);
  log_sync_step(branch, SyncStep::Push, pushed);
  return pushed;
}

}  // namespace

GitOutcome sync_push(std::string_view branch, const std::filesystem::path& worktree) {
  std::optional<AgentSyncLock> sync_lock;
  if (const auto agent = agent_of(branch)) {
    sync_lock = hold_sync_lock(*agent);
    if (!sync_lock) return make_error(GitError::non_zero(std::string(ANOTHER_SYNC_RUNS)));
  }
  return push_branch(branch, worktree);
}

SyncReport pull_then_push(std::string_view branch, const std::filesystem::path& worktree) {
  SyncReport report;
  // Held from the fetch to the push: another sync of the agent waits for both.
  std::optional<AgentSyncLock> sync_lock;
  if (const auto agent = agent_of(branch)) {
    sync_lock = hold_sync_lock(*agent);
    if (!sync_lock) {
      report.pull.result = PullResult::Busy;
      return report;
    }
  }
  // A remote that cannot be reached fails the pull and the push alike: one cause, one count.
  const SyncRound round;
  report.pull = sync_pull(branch, worktree);
  report.tip = report.pull.tip;
  if (report.pull.result == PullResult::Busy) return report;
  // A remote that gave the fetch no answer is not asked again right away: the push would
  // wait out the same silence. The fetch's failure is counted instead, so the back-off starts.
  const bool no_answer = report.pull.result == PullResult::Failed &&
                         report.pull.failed_step == PullStep::Fetch && report.pull.error &&
                         found_no_answer(sync_failure(*report.pull.error));
  if (no_answer) record_sync_outcome(make_error(*report.pull.error), branch);
  // A branch held back by local edits lacks the remote's commits: its push could only be
  // rejected, and would put that in the books over the reason the user has to act on.
  if (report.pull.result != PullResult::LocalChanges && !no_answer) {
    report.push_attempted = true;
    report.remote_had_tip = report.pull.ok() && !report.pull.remote_tip.empty() &&
                            report.pull.remote_tip == report.pull.tip;
    GitOutcome pushed = push_branch(branch, worktree);
    if (!pushed.ok()) report.push_error = std::move(pushed).error();
  }
  return report;
}

}  // namespace vesk
