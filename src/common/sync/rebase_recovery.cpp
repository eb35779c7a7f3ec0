// Finding a rebase that stopped half-way in an agent worktree, aborting it and counting the
// abort. Agent worktrees are linked worktrees, so their rebase state sits in the git
// directory that the worktree's ".git" file points to.
#include "common/sync/rebase_recovery.h"

#include <limits>
#include <optional>

#include "common/git_dir.h"
#include "platform/file_info.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/sync_limits.h"
#include "vesk/sync_settings.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

bool holds_rebase_state(const fs::path& git_dir) {
  return platform::path_exists(git_dir / "rebase-merge") ||
         platform::path_exists(git_dir / "rebase-apply");
}

}  // namespace

bool recover_interrupted_rebase(const fs::path& worktree) {
  // When ".git" is a file, the paths under it simply do not exist.
  const bool direct = holds_rebase_state(worktree / ".git");
  const bool linked = linked_rebase_in_progress(worktree);
  if (!direct && !linked) return false;

  abort_rebase(worktree);
  // Counted whether or not the abort worked: a state that stays is counted again next time.
  count_recovered_abort();
  return true;
}

void abort_rebase(const fs::path& worktree) {
  // The identity keeps an abort that has to touch commits from depending on the machine's
  // git configuration.
  (void)run_git(worktree, {"rebase", "--abort"},
                {.limit = SYNC_QUICK_TIMEOUT, .commit_identity = true});
}

bool linked_rebase_in_progress(const fs::path& worktree) {
  for (const fs::path& git_dir : gitdir_pointer_targets(worktree)) {
    if (holds_rebase_state(git_dir)) return true;
  }
  return false;
}

bool rebase_in_progress(const fs::path& worktree) {
  return holds_rebase_state(worktree / ".git") || linked_rebase_in_progress(worktree);
}

void count_recovered_abort() {
  (void)update_sync_settings([](SyncSettings& settings) {
    if (settings.recovered_aborts < std::numeric_limits<std::uint32_t>::max()) {
      ++settings.recovered_aborts;
    }
  });
}

}  // namespace vesk
