// The last step of a pull: the agent's branch and files moved to the pulled commit, leaving
// every uncommitted edit where it is, and putting back what a failed or killed move wrote.
#include "common/sync/worktree_update.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "common/git_dir.h"
#include "common/git_locks.h"
#include "common/sync/sync_git.h"
#include "common/worktree_path.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "vesk/atomic_file.h"
#include "vesk/path_text.h"
#include "vesk/sync_limits.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Past this many names, one status of the whole worktree is cheaper than a long pathspec.
constexpr std::size_t MAX_NAMED_PATHS = 200;

// The marker of an update under way, in the worktree's own git directory: "<from> <to>".
std::optional<fs::path> marker_path(const fs::path& worktree) {
  const auto git_dir = worktree_git_dir(worktree);
  if (!git_dir) return std::nullopt;
  return *git_dir / "vesk-update";
}

Result<std::vector<std::string>, GitError> changed_paths(const fs::path& dir,
                                                         const std::string& from,
                                                         const std::string& to) {
  auto diff = run_git_status(dir, {"diff", "--name-only", "--no-renames", "-z", from, to},
                             {.limit = SYNC_STEP_TIMEOUT});
  if (!diff.ok()) return make_error(std::move(diff).error());
  if (diff.value().exit_code != 0) return make_error(GitError::non_zero(diff.value().err));
  return nul_fields(diff.value().out);
}

// Whether `path` is `changed` or lies under it: git's status names an untracked or ignored
// file inside a directory that a changed path names.
bool is_at_or_under(std::string_view path, std::string_view changed) {
  return path == changed ||
         (path.size() > changed.size() && path.starts_with(changed) && path[changed.size()] == '/');
}

// The paths among `paths` that hold uncommitted work: modified, staged, untracked or ignored,
// also inside a directory a changed path names (a file replacing a directory).
Result<std::vector<std::string>, GitError> paths_with_local_work(
    const fs::path& dir, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::vector<std::string>{};
  GitArgs args{"status",    "--porcelain=v1", "-z", "--untracked-files=all",
               "--ignored", "--no-renames"};
  const bool named = paths.size() <= MAX_NAMED_PATHS;
  if (named) {
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }
  auto status = run_git_status(dir, args, {.limit = SYNC_STEP_TIMEOUT, .env = literal_paths_env()});
  if (!status.ok()) return make_error(std::move(status).error());
  if (status.value().exit_code != 0) return make_error(GitError::non_zero(status.value().err));

  const std::set<std::string> wanted(paths.begin(), paths.end());
  std::set<std::string> found;
  for (const std::string& entry : nul_fields(status.value().out)) {
    // "XY <path>"
    if (entry.size() < 4) continue;
    std::string path = entry.substr(3);
    // An untracked directory is named with a slash at its end.
    if (path.ends_with('/')) path.pop_back();
    const bool touched =
        named || std::any_of(paths.begin(), paths.end(), [&](const std::string& changed) {
          return is_at_or_under(path, changed);
        });
    if (touched) found.insert(std::move(path));
  }
  return std::vector<std::string>(found.begin(), found.end());
}

// The symbolic links that `paths` lead through and that `from` does not hold: an agent's own
// link where the incoming tree has a directory. They are local work in the way, named as the
// link; git would refuse the move, and what lies beyond a link is outside the worktree.
std::vector<std::string> links_in_the_way(const fs::path& dir, const std::string& from,
                                          const std::vector<std::string>& paths) {
  std::set<std::string> links;
  for (const std::string& path : paths) {
    const auto hazard = worktree_path_hazard(dir, path);
    if (!hazard || hazard->kind != WorktreePathHazard::Kind::LinkOnTheWay) continue;
    if (links.contains(hazard->where)) continue;
    const auto tracked = run_git(dir, {"ls-tree", "--name-only", from, "--", hazard->where},
                                 {.limit = SYNC_STEP_TIMEOUT, .env = literal_paths_env()});
    if (!tracked.ok() || tracked.value() != hazard->where) links.insert(hazard->where);
  }
  return std::vector<std::string>(links.begin(), links.end());
}

// The paths that lead to a changed path ("a" and "a/b" for "a/b/c") where the worktree holds
// something other than a directory that no change names: a file git does not track there
// (ignored or untracked), or a link. An incoming directory would delete it.
std::vector<std::string> paths_in_the_way(const fs::path& worktree,
                                          const std::vector<std::string>& paths) {
  const std::set<std::string> changed(paths.begin(), paths.end());
  std::set<std::string> looked_at;
  std::set<std::string> found;
  for (const std::string& path : paths) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      std::string leading = path.substr(0, slash);
      if (changed.contains(leading) || !looked_at.insert(leading).second) continue;
      const auto info =
          platform::file_info(worktree / path_from_text(leading), platform::LinkMode::NoFollow);
      if (info.ok() && info.value().kind != platform::FileKind::Directory) {
        found.insert(std::move(leading));
      }
    }
  }
  return std::vector<std::string>(found.begin(), found.end());
}

// Everything an update from one commit to the other would delete or overwrite that it did
// not write: local work at the changed paths and under them, and what stands where an
// incoming directory goes.
Result<std::vector<std::string>, GitError> work_in_the_way(const fs::path& worktree,
                                                           const std::string& from,
                                                           const std::vector<std::string>& paths) {
  auto blocked = paths_with_local_work(worktree, paths);
  if (!blocked.ok()) return blocked;
  std::set<std::string> all(blocked.value().begin(), blocked.value().end());
  for (std::string& path : paths_in_the_way(worktree, paths)) all.insert(std::move(path));
  for (std::string& path : links_in_the_way(worktree, from, paths)) all.insert(std::move(path));
  return std::vector<std::string>(all.begin(), all.end());
}

// A file's content at a commit; absent when the commit does not hold it.
std::optional<std::string> content_at(const fs::path& dir, const std::string& commit,
                                      const std::string& path) {
  const auto blob =
      run_git_status(dir, {"cat-file", "blob", commit + ":" + path}, {.limit = SYNC_STEP_TIMEOUT});
  if (!blob.ok() || blob.value().exit_code != 0) return std::nullopt;
  return blob.value().out;
}

// What a failed move wrote that goes back: files to check out at `from` again, and files it
// created that `from` does not hold.
struct WrittenByMove {
  std::vector<std::string> restore;
  std::vector<std::string> created;
};

// Adds `path` to what goes back when the move wrote it: the file is missing, or holds `to`'s
// version or a cut-off part of it (not `from`'s, nor what someone else wrote meanwhile).
void judge_written(const fs::path& worktree, const std::string& from, const std::string& to,
                   const std::string& path, WrittenByMove& written) {
  // The move writes no link and nothing beyond one, and git refuses a ".git" entry: such a
  // path is not the move's to put back, and reading or removing it would reach outside the
  // worktree or into its git directory.
  if (worktree_path_hazard(worktree, path)) return;
  const auto before = content_at(worktree, from, path);
  auto now = platform::read_whole_file(worktree / path_from_text(path));
  const bool missing = !now.ok() && now.error() == std::errc::no_such_file_or_directory;
  if (!missing && !now.ok()) return;
  if (!missing && before && now.value() == *before) return;
  const auto incoming = content_at(worktree, to, path);
  const bool written_by_move =
      missing || (incoming && std::string_view(*incoming).starts_with(now.value()));
  if (!written_by_move) return;
  if (before) {
    written.restore.push_back(path);
  } else if (!missing) {
    written.created.push_back(path);
  }
}

// Checks `restore` out at `from` again; gives the files that still differ from it when the
// checkout failed.
std::vector<std::string> check_out_again(const fs::path& worktree, const std::string& from,
                                         const std::vector<std::string>& restore) {
  std::vector<std::string> incomplete;
  if (restore.empty()) return incomplete;
  GitArgs checkout{"checkout", from, "--"};
  checkout.insert(checkout.end(), restore.begin(), restore.end());
  if (run_git(worktree, checkout, {.limit = SYNC_STEP_TIMEOUT, .env = literal_paths_env()}).ok()) {
    return incomplete;
  }
  for (const std::string& path : restore) {
    const auto now = platform::read_whole_file(worktree / path_from_text(path));
    if (!now.ok() || now.value() != content_at(worktree, from, path)) incomplete.push_back(path);
  }
  return incomplete;
}

// Puts each of `paths` back to its version in `from` where the move wrote it: the file is
// missing, or holds `to`'s version or a cut-off part of it. Gives the files that still
// differ from `from` afterwards.
std::vector<std::string> put_back(const fs::path& worktree, const std::string& from,
                                  const std::string& to, const std::vector<std::string>& paths) {
  WrittenByMove written;
  for (const std::string& path : paths) judge_written(worktree, from, to, path, written);

  // What the move created goes first: a file it wrote may stand where a directory of
  // `from`'s must come back, and an emptied directory gives way to a file.
  std::vector<std::string> incomplete;
  for (const std::string& path : written.created) {
    std::error_code ec;
    fs::remove(worktree / path_from_text(path), ec);
    if (ec) incomplete.push_back(path);
  }
  for (std::string& path : check_out_again(worktree, from, written.restore)) {
    incomplete.push_back(std::move(path));
  }
  // The index entries the move wrote go back too, also those of files it created: a move
  // stopped after its index was written leaves them at `to`. The changed paths held no staged
  // work when the move began, so `from`'s entries are the agent's.
  if (!written.restore.empty() || !written.created.empty()) {
    GitArgs reset{"reset", "-q", from, "--"};
    reset.insert(reset.end(), paths.begin(), paths.end());
    (void)run_git(worktree, reset, {.limit = SYNC_STEP_TIMEOUT, .env = literal_paths_env()});
  }
  return incomplete;
}

void remove_marker(const std::optional<fs::path>& marker) {
  if (!marker) return;
  std::error_code ignored;
  fs::remove(*marker, ignored);
}

}  // namespace

WorktreeUpdate move_worktree_to(const fs::path& worktree, const std::string& from,
                                const std::string& to) {
  WorktreeUpdate update;
  const fs::path& dir = worktree;
  auto paths = changed_paths(dir, from, to);
  if (!paths.ok()) {
    update.error = std::move(paths).error();
    return update;
  }
  auto blocked = work_in_the_way(dir, from, paths.value());
  if (!blocked.ok()) {
    update.error = std::move(blocked).error();
    return update;
  }
  if (!blocked.value().empty()) {
    update.kind = WorktreeUpdate::Kind::LocalChanges;
    update.local_changes = std::move(blocked).value();
    return update;
  }

  // Written first, so that a kill during the move is undone by the next command.
  const std::optional<fs::path> marker = marker_path(worktree);
  if (marker && !write_atomic(*marker, from + " " + to + "\n").ok()) {
    update.error = GitError::wait_failed(std::make_error_code(std::errc::io_error));
    return update;
  }
  const auto started = std::chrono::system_clock::now();
  // A two-tree read-tree moves the index entries and files of the changed paths only, and
  // keeps every other entry as the agent left it (staged changes stay staged); the branch
  // moves after, and only from where the update began. The status above refreshed the index
  // entries of those paths, which is all the read-tree compares; when it could not write
  // them (another git had the index), they are refreshed and the read-tree is tried again.
  auto moved = run_git(dir, {"read-tree", "-m", "-u", from, to}, {.limit = SYNC_STEP_TIMEOUT});
  if (!moved.ok() && moved.error().kind == GitErrorKind::NonZero) {
    (void)run_git_status(dir, {"update-index", "-q", "--refresh"}, {.limit = SYNC_STEP_TIMEOUT});
    moved = run_git(dir, {"read-tree", "-m", "-u", from, to}, {.limit = SYNC_STEP_TIMEOUT});
  }
  if (moved.ok()) {
    moved = run_git(dir, {"update-ref", "-m", "pull: moving to " + to, "HEAD", to, from},
                    {.limit = SYNC_STEP_TIMEOUT});
  }
  if (moved.ok()) {
    remove_marker(marker);
    update.kind = WorktreeUpdate::Kind::Moved;
    return update;
  }

  if (moved.error().kind == GitErrorKind::Timeout)
    remove_git_locks_created_since(worktree, started);
  // An agent that wrote into one of the files since they were checked is told so; whatever
  // else the move wrote goes back.
  update.incomplete = put_back(worktree, from, to, paths.value());
  remove_marker(marker);
  auto now_blocked = work_in_the_way(dir, from, paths.value());
  if (now_blocked.ok() && !now_blocked.value().empty() && update.incomplete.empty() &&
      moved.error().kind == GitErrorKind::NonZero) {
    update.kind = WorktreeUpdate::Kind::LocalChanges;
    update.local_changes = std::move(now_blocked).value();
    return update;
  }
  update.error = std::move(moved).error();
  return update;
}

void repair_interrupted_update(const fs::path& worktree) {
  const std::optional<fs::path> marker = marker_path(worktree);
  if (!marker || !platform::path_exists(*marker)) return;
  const auto text = platform::read_whole_file(*marker);
  const std::size_t blank = text.ok() ? text.value().find(' ') : std::string::npos;
  if (blank == std::string::npos) {
    remove_marker(marker);
    return;
  }
  const std::string from = text.value().substr(0, blank);
  const std::string to = trim_white_space(text.value().substr(blank + 1));
  const fs::path& dir = worktree;
  const auto head = run_git(dir, {"rev-parse", "HEAD"}, {.limit = SYNC_QUICK_TIMEOUT});
  if (!head.ok()) return;  // tried again by the next command
  if (head.value() == from) {
    if (const auto paths = changed_paths(dir, from, to); paths.ok()) {
      (void)put_back(worktree, from, to, paths.value());
    }
  }
  remove_marker(marker);
}

}  // namespace vesk
