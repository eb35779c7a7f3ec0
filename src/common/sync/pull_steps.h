// The steps of a pull that the single agent's pull (sync_pull) and the pull of many agents at
// once (sync_agents) share: what comes before the remote is asked, what follows once the
// remote's commits are in the seed (counts, the scratch rebase, the update), and the books and
// log lines of the outcome.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/agent_id.h"
#include "vesk/git.h"
#include "vesk/sync_report.h"

namespace vesk {

// The agent whose branch this is ("a-<id>"), for its locks; nullopt for any other branch.
std::optional<AgentId> agent_of(std::string_view branch);

// The fetch of a branch the remote has never seen: the first sync of a new agent.
bool remote_lacks_branch(const GitError& error);

// The report of a pull that failed at `step`.
PullReport failed_pull(PullReport report, PullStep step, GitError error);

// What goes before the remote: the git locks that killed commands of the agent left (with its
// remote-tracking branch's), rebase state left half-way (aborted and counted) and what an
// update stopped by a kill wrote. REQUIRES: this thread holds the agent's lock and its sync
// lock, so no git that a command of the agent started still runs (agent_lock.h).
PullReport prepare_pull(std::string_view branch, const std::filesystem::path& worktree);

// The agent's lock for a pull's update, and nothing else: the counts and the scratch rebase
// run without it, so that a commit of the agent does not wait for them.
class UpdateLock {
 public:
  virtual ~UpdateLock() = default;
  // Takes the lock (waiting up to AGENT_LOCK_WAIT); false when it was not had.
  virtual bool take() = 0;
  // Lets it go again: the branch moved meanwhile and the rebase goes round once more.
  virtual void let_go() = 0;
};

// The branch tips a caller already read: the agent's branch and its remote-tracking branch.
struct BranchTips {
  std::string local;
  std::string upstream;
};

// What follows the fetch of origin/<branch>: the commits each side lacks are counted; when the
// remote holds new commits, the agent's own are rebased onto them in a scratch worktree, and
// with `lock` taken, when the branch is still where the rebase started, the branch and the
// files that differ move (a commit made meanwhile is rebased too, in another round). `known`,
// when given, are the tips as the caller read them after the fetch, for the first round.
// Returns with `lock` taken when an update was tried. Keeps no books (finish_pull does).
PullReport pull_fetched(std::string_view branch, const std::filesystem::path& worktree,
                        PullReport report, UpdateLock& lock,
                        const std::optional<BranchTips>& known = std::nullopt);

// The books, log lines and agent state of a finished pull. A failed pull is first given the
// other agents whose damage may be its cause, unless `damage_known`: then report's
// damaged_agents are what the caller found. A failed fetch is logged but not counted.
void finish_pull(std::string_view branch, PullReport& report, bool damage_known = false);

// The other agents (not `branch`'s) whose damage in the repository every agent shares may
// have made git fail with `error`: a branch at a missing commit, objects lost from its
// history, or a branch git's error names. Looked for only after a failure.
std::vector<DamagedAgent> damage_elsewhere(std::string_view branch, const GitError& error);

}  // namespace vesk
