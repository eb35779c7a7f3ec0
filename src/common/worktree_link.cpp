// Checking and mending the two pointers between a linked worktree and the seed.
#include "common/worktree_link.h"

#include <system_error>

#include "base/stderr_line.h"
#include "base/text.h"
#include "common/git_dir.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "vesk/atomic_file.h"
#include "vesk/data_home.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/tracked/git_limits.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Asks the file system whether both names lead to one file, so two spellings of a path, or a path
// through a link, still match. A path that does not exist gives an error and counts as a different
// place.
bool same_place(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// Mends the links of the worktrees in `dir` ("agents" or "projects"); false when one could
// not be mended.
bool mend_links_in(const fs::path& seed, const fs::path& dir) {
  bool all_mended = true;
  std::error_code ec;
  // A directory that does not exist sets `ec`, so the loop is skipped and the result stays true:
  // having no worktrees of one kind does not hold back the prune.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = path_text(it->path().filename());
    // The directory name is also passed on as the name of the seed's entry, so a name that is not
    // a valid id is left alone.
    if (!name || !is_valid_id(*name) || !platform::path_exists(it->path() / ".git")) continue;
    if (!worktree_link_problem(seed, it->path())) continue;
    // A failure is only noted, so the worktrees after it still get their turn.
    if (!repair_worktree_link(seed, it->path(), *name).ok()) all_mended = false;
  }
  return all_mended;
}

}  // namespace

std::optional<std::string> worktree_link_problem(const fs::path& seed, const fs::path& worktree) {
  const fs::path pointer = worktree / ".git";
  const auto info = platform::file_info(pointer, platform::LinkMode::Follow);
  // Only a `.git` file is a pointer to check. A `.git` directory means a repository of its own,
  // with no link to the seed, and is reported as no problem.
  if (!info.ok() || info.value().kind == platform::FileKind::Directory) return std::nullopt;

  const std::vector<fs::path> targets = gitdir_pointer_targets(worktree);
  if (targets.empty()) return "its .git file does not name a git directory";
  const fs::path& entry = targets.front();
  if (!platform::path_exists(entry / "HEAD")) {
    return "its .git points at " + display_path_text(entry) + ", which does not exist";
  }
  // The entry exists, but it may sit in another data home's seed, as after a copy; its common git
  // directory tells which repository it belongs to.
  if (!same_place(common_git_dir(entry), seed)) {
    return "its .git points at " + display_path_text(entry) +
           ", which belongs to another repository";
  }
  // The entry's "gitdir" names the worktree's `.git` file, not the worktree directory, hence the
  // comparison with `pointer`. The text is trimmed because git ends it with a line feed; an
  // unreadable or blank file is reported as pointing at "nothing".
  const auto back = platform::read_whole_file(entry / "gitdir");
  const std::string back_text = back.ok() ? trim_white_space(decode_utf8_lossy(back.value())) : "";
  if (back_text.empty() || !same_place(path_from_text(back_text), pointer)) {
    return "the seed's entry " + display_path_text(entry) + " points at " +
           (back_text.empty() ? std::string("nothing") : back_text) + " instead";
  }
  return std::nullopt;
}

Result<void, std::string> repair_worktree_link(const fs::path& seed, const fs::path& worktree,
                                               const std::string& entry_name) {
  // Kept until the end, since the success message says what was wrong after the link itself no
  // longer shows it.
  const auto problem = worktree_link_problem(seed, worktree);
  if (!problem) return {};
  const fs::path absolute = fs::absolute(worktree);
  const std::string worktree_text = display_path_text(absolute);
  const auto repair = [&] {
    return run_git(seed, {"worktree", "repair", "--", path_argument(absolute)},
                   {.limit = TRACKED_GIT_TIMEOUT});
  };

  auto repaired = repair();
  // The link itself decides whether the repair worked, not git's exit status, so the check is run
  // again after each attempt.
  if (worktree_link_problem(seed, worktree)) {
    // git finds the entry through the pointer; one it cannot read is written afresh, naming the
    // entry of the same name, and git then mends the way back.
    const fs::path entry = seed / "worktrees" / path_from_text(entry_name);
    // Without this entry the new pointer would name nothing, so the `.git` file is left as it was
    // and the error below reports it.
    if (platform::path_exists(entry / "HEAD")) {
      const std::string pointer = "gitdir: " + display_path_text(fs::absolute(entry)) + "\n";
      if (write_atomic(worktree / ".git", pointer).ok()) repaired = repair();
    }
  }
  if (const auto left = worktree_link_problem(seed, worktree)) {
    std::string text = "the link of " + worktree_text + " to the seed repository is broken (" +
                       *left + ") and git worktree repair could not mend it";
    // `repaired` holds the last run of git. Its error output is added only when git ran and exited
    // with a failure; after other kinds of error the message ends without it.
    if (!repaired.ok() && repaired.error().kind == GitErrorKind::NonZero) {
      text += ": " + trim_white_space(repaired.error().stderr_text);
    }
    return make_error(std::move(text));
  }
  write_stderr_line("tracked: repaired the link of " + worktree_text + " to the seed repository (" +
                    *problem + ")\n");
  return {};
}

void mend_links_then_prune(const fs::path& seed) {
  const fs::path tracked = seed.parent_path();
  // Both directories are gone through before either result is looked at, so a broken agent link
  // does not keep the project links from being mended.
  const bool agents_mended = mend_links_in(seed, tracked / "agents");
  const bool projects_mended = mend_links_in(seed, tracked / "projects");
  if (!agents_mended || !projects_mended) return;
  // Keeps git's worktree list current; a failed prune must not fail the caller.
  (void)run_git(seed, {"worktree", "prune"}, {.limit = PRUNE_TIMEOUT});
}

}  // namespace vesk
