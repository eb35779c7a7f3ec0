// Committing files named by the caller in an agent's worktree, then handing over to the
// post-commit sync. Everything runs under the agent's lock, so a commit never interleaves with
// another commit or a pull of the same agent.
#include "vesk/tracked/commit.h"

#include <utility>

#include "common/sync/rebase_recovery.h"
#include "common/sync/worktree_update.h"
#include "vesk/sync.h"
#include "vesk/tracked/worktree.h"
#include "vesk/veskery.h"

namespace vesk {

Result<void, TrackedError> commit_agent_payload(std::string_view agent_id,
                                                const std::vector<std::string>& files,
                                                std::string_view message) {
  auto committed = commit_and_sync(agent_id, files, message);
  if (!committed.ok()) return make_error(std::move(committed).error());
  return {};
}

Result<std::optional<SyncReport>, TrackedError> commit_and_sync(
    std::string_view agent_id, const std::vector<std::string>& files, std::string_view message) {
  auto lock = lock_agent(agent_id);
  if (!lock.ok()) return make_error(std::move(lock).error());
  auto committed = commit_in_worktree(agent_id, files, message, PAYLOAD_GIT_TIMEOUT);
  if (!committed.ok()) return make_error(std::move(committed).error());
  return sync_after_commit(agent_branch(agent_id), agent_dir(agent_id));
}

Result<void, TrackedError> commit_in_worktree(std::string_view agent_id,
                                              const std::vector<std::string>& files,
                                              std::string_view message,
                                              std::chrono::nanoseconds limit) {
  auto lock = lock_agent(agent_id);
  if (!lock.ok()) return make_error(std::move(lock).error());
  auto worktree = ensure_worktree(agent_id);
  if (!worktree.ok()) return make_error(std::move(worktree).error());
  // A rebase left half-way (a crash, a kill) has the branch detached: a commit made now would
  // be thrown away by the next abort.
  (void)recover_interrupted_rebase(worktree.value());
  // Files that a killed pull half-wrote go back first: they are not the agent's work.
  repair_interrupted_update(worktree.value());
  return commit_files(worktree.value(), files, message, false, limit);
}

}  // namespace vesk
