// Agent and project worktrees as callers ask for them: the tracked repository first (seed and
// migration), then the worktree linked to it, then, for an agent, its origin remote.
#include "vesk/tracked/worktree.h"

#include <string>
#include <utility>

#include "common/agent_lock_hold.h"
#include "common/git_locks.h"
#include "common/sync/rebase_recovery.h"
#include "common/sync/worktree_update.h"
#include "common/tracked/worktree_add.h"
#include "vesk/data_home.h"
#include "vesk/sync.h"
#include "vesk/tracked/locks.h"
#include "vesk/tracked/tracked_repo.h"

namespace vesk {

Result<std::filesystem::path, TrackedError> ensure_kind_worktree(WorktreeKind kind,
                                                                 std::string_view name) {
  if (!is_valid_id(name)) return make_error(TrackedError::invalid_id(std::string(name)));

  auto seed = ensure_tracked_repo();
  if (!seed.ok()) return make_error(std::move(seed).error());
  return link_worktree(seed.value(), kind == WorktreeKind::Agent ? agent_worktree_place(name)
                                                                 : project_worktree_place(name));
}

Result<std::filesystem::path, TrackedError> ensure_worktree(std::string_view agent_id) {
  auto lock = lock_agent(agent_id);
  if (!lock.ok()) return make_error(std::move(lock).error());
  return ensure_worktree(lock.value());
}

Result<std::filesystem::path, TrackedError> ensure_unwired_worktree(const AgentLock& held) {
  auto worktree = ensure_kind_worktree(WorktreeKind::Agent, held.agent().text());
  if (!worktree.ok()) return worktree;
  // Under the agent's lock no git that an earlier command of the agent started still runs
  // (its children hold the lock too): the locks a killed one left are nobody's.
  (void)clear_dead_git_locks(worktree.value(), agent_branch(held.agent().text()),
                             holds_agent_sync_lock(held.agent()));
  return worktree;
}

Result<std::filesystem::path, TrackedError> ensure_worktree(const AgentLock& held) {
  auto worktree = ensure_unwired_worktree(held);
  if (worktree.ok()) ensure_origin_remote(worktree.value());
  return worktree;
}

Result<std::filesystem::path, TrackedError> ensure_settled_worktree(const AgentLock& held) {
  auto worktree = ensure_worktree(held);
  if (!worktree.ok()) return worktree;
  // A rebase left half-way (a crash, a kill) has the branch detached: a commit made now would
  // be thrown away by the next abort.
  (void)recover_interrupted_rebase(worktree.value());
  // Files that a killed pull half-wrote go back first: they are not the agent's work.
  repair_interrupted_update(worktree.value());
  return worktree;
}

}  // namespace vesk
