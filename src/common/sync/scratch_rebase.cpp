// The rebase of a pull, done in a detached scratch worktree: conflicts the strategy leaves
// (a file changed on one side and deleted on the other) are settled for the local side, so a
// pull never stops half-way for good.
#include "common/sync/scratch_rebase.h"

#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "common/sync/rebase_recovery.h"
#include "common/sync/sync_git.h"
#include "common/tracked/worktree_add_lock.h"
#include "platform/file_info.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/sync_limits.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// More rounds than any pull has local commits; a rebase that keeps stopping after that is
// given up rather than looped on.
constexpr int MAX_SETTLE_ROUNDS = 1000;

// Removes the scratch worktree when the rebase is done, whatever happened.
class ScratchWorktree {
 public:
  ScratchWorktree(fs::path worktree, fs::path scratch)
      : worktree_(std::move(worktree)), scratch_(std::move(scratch)) {}
  ~ScratchWorktree() { remove(worktree_, scratch_); }
  ScratchWorktree(const ScratchWorktree&) = delete;
  ScratchWorktree& operator=(const ScratchWorktree&) = delete;

  const fs::path& path() const { return scratch_; }

  static void remove(const fs::path& worktree, const fs::path& scratch) {
    // Twice forced: also a worktree that git still holds locked as "initializing".
    const auto removed =
        run_git(worktree, {"worktree", "remove", "--force", "--force", path_argument(scratch)},
                {.limit = SYNC_STEP_TIMEOUT});
    if (removed.ok() && !platform::path_exists(scratch)) return;
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    (void)run_git(worktree, {"worktree", "prune"}, {.limit = SYNC_QUICK_TIMEOUT});
  }

 private:
  fs::path worktree_;
  fs::path scratch_;
};

// The files a three-way merge of the two tips finds in conflict: those the rebase settles
// for the local side. Empty when git cannot tell (a git without `merge-tree --write-tree`).
std::vector<std::string> conflicting_files(const fs::path& dir, const std::string& upstream,
                                           const std::string& local_tip) {
  const auto merged = run_git_status(
      dir,
      {"merge-tree", "--write-tree", "--name-only", "--no-messages", "-z", upstream, local_tip},
      {.limit = SYNC_STEP_TIMEOUT});
  if (!merged.ok() || merged.value().exit_code != 1) return {};
  std::vector<std::string> fields = nul_fields(merged.value().out);
  if (fields.empty()) return {};
  fields.erase(fields.begin());  // the merged tree's id
  const std::set<std::string> unique(fields.begin(), fields.end());
  return {unique.begin(), unique.end()};
}

// Settles every unmerged path of a stopped rebase for the commit being replayed (stage 3,
// the local side): its version is taken, or the path removed when that commit deleted it.
// False when there was nothing to settle or git refused.
bool settle_for_local_side(const fs::path& dir) {
  const auto listed = run_git(dir, {"ls-files", "--unmerged", "-z"}, {.limit = SYNC_STEP_TIMEOUT});
  if (!listed.ok()) return false;
  std::set<std::string> unmerged;
  std::set<std::string> local_has;
  for (const std::string& entry : nul_fields(listed.value())) {
    // "<mode> <id> <stage>\t<path>"
    const std::size_t tab = entry.find('\t');
    if (tab == std::string::npos || tab < 1) continue;
    const std::string path = entry.substr(tab + 1);
    unmerged.insert(path);
    if (entry[tab - 1] == '3') local_has.insert(path);
  }
  if (unmerged.empty()) return false;

  std::vector<std::string> taken;
  std::vector<std::string> removed;
  for (const std::string& path : unmerged) {
    (local_has.contains(path) ? taken : removed).push_back(path);
  }
  // One git for each step that has paths to name.
  const auto run_on = [&dir](GitArgs args, const std::vector<std::string>& paths) {
    if (paths.empty()) return true;
    args.insert(args.end(), paths.begin(), paths.end());
    return run_git(dir, args, {.limit = SYNC_STEP_TIMEOUT, .env = literal_paths_env()}).ok();
  };
  return run_on({"checkout", "--theirs", "--"}, taken) && run_on({"add", "--"}, taken) &&
         run_on({"rm", "-q", "--ignore-unmatch", "--"}, removed);
}

}  // namespace

fs::path scratch_worktree_path(std::string_view branch) {
  return tracked_dir() / "pulls" / std::string(branch);
}

void remove_scratch_worktree(const fs::path& worktree, std::string_view branch) {
  const fs::path scratch = scratch_worktree_path(branch);
  if (platform::path_exists(scratch)) ScratchWorktree::remove(worktree, scratch);
}

Result<RebasedTip, GitError> rebase_in_scratch(const fs::path& worktree, std::string_view branch,
                                               const std::string& local_tip,
                                               const std::string& upstream) {
  remove_scratch_worktree(worktree, branch);

  RebasedTip rebased;
  for (std::string& path : conflicting_files(worktree, upstream, local_tip)) {
    rebased.settled.push_back({std::move(path), upstream});
  }

  const fs::path scratch_path = scratch_worktree_path(branch);
  std::error_code ignored;
  fs::create_directories(scratch_path.parent_path(), ignored);
  const auto added = [&] {
    const auto add_lock = hold_worktree_add_lock(tracked_dir());
    return run_git(
        worktree,
        {"worktree", "add", "--detach", "--quiet", path_argument(scratch_path), local_tip},
        {.limit = SYNC_STEP_TIMEOUT});
  }();
  const ScratchWorktree scratch(worktree, scratch_path);
  if (!added.ok()) return make_error(std::move(added).error());

  const fs::path& scratch_dir = scratch.path();
  const GitOptions rebase_options{
      .limit = SYNC_STEP_TIMEOUT, .env = no_editor_env(), .commit_identity = true};
  // The machine's git configuration must not change what a pull does: no hooks, no
  // autosquash, and no other branch moved along.
  auto step = run_git(
      scratch_dir,
      {"rebase", "--no-verify", "--no-autosquash", "--no-update-refs", "-X", "theirs", upstream},
      rebase_options);
  for (int round = 0; !step.ok() && round < MAX_SETTLE_ROUNDS; ++round) {
    if (step.error().kind != GitErrorKind::NonZero || !rebase_in_progress(scratch_dir) ||
        !settle_for_local_side(scratch_dir)) {
      break;
    }
    step = run_git(scratch_dir, {"rebase", "--continue"}, rebase_options);
  }
  if (!step.ok()) return make_error(std::move(step).error());

  auto tip = run_git(scratch_dir, {"rev-parse", "HEAD"}, {.limit = SYNC_QUICK_TIMEOUT});
  if (!tip.ok()) return make_error(std::move(tip).error());
  rebased.commit = std::move(tip).value();
  return rebased;
}

}  // namespace vesk
