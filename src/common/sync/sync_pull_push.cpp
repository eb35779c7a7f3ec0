// Pulling an agent branch from origin and pushing it back, each followed by its bookkeeping
// (sync_bookkeeping.h) and a line in the sync log.
#include <optional>

#include "common/sync/rebase_recovery.h"
#include "common/sync/remote_env.h"
#include "common/sync/sync_bookkeeping.h"
#include "common/sync/sync_log.h"
#include "common/sync/sync_stash.h"
#include "vesk/sync.h"

namespace vesk {
namespace {

// A background sync must fail fast on missing credentials, not wait on a terminal prompt
// until its time limit kills it; the remote's credentials and the transport rules come with
// it (remote_env.h).
EnvOverrides network_env() { return remote_git_env(); }

GitOutcome outcome_of(Result<std::string, GitError> run) {
  if (run.ok()) return {};
  return make_error(std::move(run).error());
}

}  // namespace

GitOutcome sync_pull(std::string_view branch, const std::filesystem::path& worktree) {
  (void)recover_interrupted_rebase(worktree);

  const std::string dir = display_path_text(worktree);
  const std::string name(branch);
  // Uncommitted work steps aside for the rebase and comes back after it, whatever happens.
  const std::optional<std::string> stashed = stash_uncommitted(worktree);
  const auto put_back_uncommitted = [&] {
    // Applying onto a worktree still mid-rebase would mix the two; the entry then waits in
    // the stash list instead.
    if (stashed && !rebase_in_progress(worktree)) (void)reapply_stash(worktree, *stashed);
  };

  // A failed fetch (also the first sync, before the remote has the branch) is not recorded.
  auto fetched =
      run_git({"-C", dir, "fetch", "origin", name}, std::nullopt, SYNC_STEP_TIMEOUT, network_env());
  if (!fetched.ok()) {
    put_back_uncommitted();
    GitOutcome failed = make_error(std::move(fetched).error());
    log_sync_step(branch, SyncStep::Pull, failed);
    return failed;
  }

  // "-X theirs" settles conflicting hunks in favour of the local commits being replayed.
  GitOutcome rebased =
      outcome_of(run_git(git_args_with_identity(dir, {"rebase", "-X", "theirs", "origin/" + name}),
                         std::nullopt, SYNC_STEP_TIMEOUT));
  // A rebase the strategy could not finish is undone at once: a branch left mid-rebase would
  // take later commits onto a detached head.
  if (!rebased.ok()) abort_rebase(worktree);
  record_sync_outcome(rebased);
  log_sync_step(branch, SyncStep::Pull, rebased);
  put_back_uncommitted();
  return rebased;
}

GitOutcome sync_push(std::string_view branch, const std::filesystem::path& worktree) {
  GitOutcome pushed =
      outcome_of(run_git({"-C", display_path_text(worktree), "push", "origin", std::string(branch)},
                         std::nullopt, SYNC_STEP_TIMEOUT, network_env()));
  record_sync_outcome(pushed);
  log_sync_step(branch, SyncStep::Push, pushed);
  return pushed;
}

}  // namespace vesk
