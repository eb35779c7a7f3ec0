// Finding and removing the lock files killed gits left in the seed and the worktrees' git
// directories.
#include "common/git_locks.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "common/git_dir.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "vesk/agent_id.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOCK_SUFFIX = ".lock";

// Only the last extension counts: "index.lock" matches, while a file named just ".lock" has no
// extension and does not.
bool is_lock_name(const fs::path& path) { return path.extension() == LOCK_SUFFIX; }

// git's locks are always regular files; anything else by such a name is not git's to leave.
bool is_lock_file(const fs::path& path) {
  // Not following links means a symbolic link named like a lock is judged as a link and left
  // alone, even when it leads to a regular file.
  const auto info = platform::file_info(path, platform::LinkMode::NoFollow);
  return info.ok() && info.value().kind == platform::FileKind::Regular;
}

// Looks at the directory's own entries, not below them. A directory that cannot be opened gives an
// empty list, and an error midway ends the walk with the names found so far.
std::vector<fs::path> locks_in(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_lock_name(it->path())) found.push_back(it->path());
  }
  return found;
}

fs::path lock_of(const fs::path& git_dir, std::string_view ref) {
  fs::path lock = git_dir / path_from_text(ref);
  // Appends to the last component without a separator: refs/heads/a-brisk becomes
  // refs/heads/a-brisk.lock.
  lock += LOCK_SUFFIX;
  return lock;
}

std::vector<fs::path> lock_candidates(const fs::path& git_dir) {
  std::vector<fs::path> candidates = locks_in(git_dir);
  // HEAD is read from the worktree's own git directory, but its branch's ref lives in the shared
  // one, so the lock is sought there. The path is added without checking that it exists;
  // remove_locks drops it if not. A detached HEAD adds nothing.
  if (const auto ref = head_ref(git_dir))
    candidates.push_back(lock_of(common_git_dir(git_dir), *ref));
  return candidates;
}

// Removes those of `candidates` that are git's lock files; gives the ones removed.
std::vector<fs::path> remove_locks(const std::vector<fs::path>& candidates) {
  std::vector<fs::path> removed;
  for (const fs::path& lock : candidates) {
    if (!is_lock_file(lock)) continue;
    std::error_code ec;
    // remove gives false both on an error and when the file is already gone, so the list holds
    // just what this call deleted.
    if (fs::remove(lock, ec)) removed.push_back(lock);
  }
  return removed;
}

// Whether nobody holds the file lock at `path` now: it is taken and given back at once.
bool lock_free(const fs::path& path, platform::LockKind kind = platform::LockKind::Exclusive) {
  auto lock = platform::FileLock::try_acquire(path, kind);
  // A failed attempt counts as not free, so a lock that cannot be probed makes its place look in
  // use rather than stale.
  return lock.ok() && lock.value().has_value();
}

// The agent a lock file under the seed belongs to, from its place: its worktree's git
// directory, or its branch or remote-tracking branch. nullopt for the shared places.
struct LockPlace {
  std::string agent;
  bool remote_tracking = false;
};

// Works on the path's components relative to the seed: refs/heads/a-brisk.lock splits into "refs",
// "heads" and "a-brisk.lock", which yields the id "brisk" if is_valid_id accepts it.
std::optional<LockPlace> place_of(const fs::path& seed, const fs::path& lock) {
  const fs::path relative = lock.lexically_relative(seed);
  std::vector<std::string> parts;
  for (const fs::path& part : relative) parts.push_back(path_text_lossy(part));
  // At least three parts, since a lock may also lie deeper in the worktree's git directory.
  if (parts.size() >= 3 && parts[0] == "worktrees" && is_valid_id(parts[1])) {
    return LockPlace{parts[1], false};
  }
  const auto branch_agent = [](std::string_view file) -> std::optional<std::string> {
    if (!file.starts_with("a-") || !file.ends_with(LOCK_SUFFIX)) return std::nullopt;
    // The prefix and suffix cannot overlap, so the length never wraps: "a-brisk.lock" has 12
    // characters, less 2 and 5 leaves 5.
    std::string id(file.substr(2, file.size() - 2 - LOCK_SUFFIX.size()));
    if (!is_valid_id(id)) return std::nullopt;
    return id;
  };
  if (parts.size() == 3 && parts[0] == "refs" && parts[1] == "heads") {
    if (auto id = branch_agent(parts[2])) return LockPlace{*id, false};
  }
  if (parts.size() == 4 && parts[0] == "refs" && parts[1] == "remotes" && parts[2] == "origin") {
    if (auto id = branch_agent(parts[3])) return LockPlace{*id, true};
  }
  return std::nullopt;
}

}  // namespace

void remove_git_locks_created_since(const fs::path& worktree,
                                    std::chrono::system_clock::time_point since) {
  const auto git_dir = worktree_git_dir(worktree);
  if (!git_dir) return;
  // A lock made at 5.7 s may be stamped 5 s on a coarse file system; against an unrounded start of
  // 5.6 s it would look older than the command and stay behind.
  const auto since_second = std::chrono::floor<std::chrono::seconds>(since);
  std::vector<fs::path> fresh;
  for (const fs::path& lock : lock_candidates(*git_dir)) {
    const auto info = platform::file_info(lock, platform::LinkMode::NoFollow);
    // An older one is not the killed command's.
    if (!info.ok() || !info.value().modified || *info.value().modified < since_second) continue;
    fresh.push_back(lock);
  }
  (void)remove_locks(fresh);
}

std::vector<fs::path> clear_dead_git_locks(const fs::path& worktree, std::string_view branch,
                                           bool remote_tracking) {
  const auto git_dir = worktree_git_dir(worktree);
  if (!git_dir) return {};
  std::vector<fs::path> candidates = locks_in(*git_dir);
  const fs::path common = common_git_dir(*git_dir);
  // The branch comes from the caller, not from HEAD, so its lock is found even when HEAD is
  // detached or unreadable.
  candidates.push_back(lock_of(common, "refs/heads/" + std::string(branch)));
  if (remote_tracking) {
    candidates.push_back(lock_of(common, "refs/remotes/origin/" + std::string(branch)));
  }
  return remove_locks(candidates);
}

std::vector<fs::path> clear_seed_git_locks(const fs::path& seed) {
  // The seed serves as the git directory itself, with no pointer to follow. Locks under its
  // worktrees directory are not touched.
  std::vector<fs::path> candidates = locks_in(seed);
  candidates.push_back(lock_of(seed, "refs/heads/main"));
  return remove_locks(candidates);
}

std::vector<GitLockFile> find_git_lock_files(const HomeLayout& home,
                                             std::chrono::system_clock::time_point now) {
  const fs::path seed = home.seed();
  std::vector<GitLockFile> found;
  std::error_code ec;
  // A missing seed gives an empty result; an error during the walk ends it and keeps what was
  // found before.
  for (fs::recursive_directory_iterator it(seed, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_lock_name(it->path()) || !is_lock_file(it->path())) continue;
    GitLockFile lock;
    lock.path = it->path();
    const auto info = platform::file_info(lock.path, platform::LinkMode::NoFollow);
    if (info.ok() && info.value().modified) {
      // A file modified after `now` would have a negative age; it counts as zero seconds old.
      lock.age = std::max(std::chrono::seconds{0},
                          std::chrono::floor<std::chrono::seconds>(now - *info.value().modified));
    }
    const auto place = place_of(seed, lock.path);
    if (place) {
      lock.agent = place->agent;
      const auto agent = AgentId::from_text(place->agent);
      // The sync lock guards the remote-tracking branch; the agent's own lock guards its branch
      // and its worktree's git directory.
      const fs::path guard = place->remote_tracking
                                 ? home.locks() / path_from_text(place->agent + ".sync.lock")
                                 : home.locks() / path_from_text(place->agent + ".lock");
      // A name that does not parse as an agent id is reported in use, without probing the guard,
      // and so can never be stale.
      lock.in_use = !agent || !lock_free(guard);
    } else {
      lock.in_use = !lock_free(home.locks() / "commands.lock");
    }
    // Strictly older: at 60 seconds a lock is not yet stale, at 61 it is. One without a readable
    // age is never stale.
    lock.stale = !lock.in_use && lock.age && *lock.age > STALE_GIT_LOCK_AGE;
    found.push_back(std::move(lock));
  }
  // An absent age sorts as zero, so those locks come at the end among the newest. Locks of equal
  // age have no fixed order.
  std::sort(found.begin(), found.end(), [](const GitLockFile& a, const GitLockFile& b) {
    return a.age.value_or(std::chrono::seconds{0}) > b.age.value_or(std::chrono::seconds{0});
  });
  return found;
}

}  // namespace vesk
