// The lock files git leaves behind when it is killed: git removes a lock only in the process
// that made it, so a killed git leaves its locks and every later command that needs them fails
// until they go. vesk clears them once it knows that no git that could own them still runs
// (agent_lock.h says how it knows), and doctor lists them.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/data_home.h"

namespace vesk {

// Removes the lock files in the worktree's own git directory ("index.lock", "HEAD.lock", ...)
// and the lock of the branch its HEAD names, but only those modified at or after `since`
// (taken to the whole second, for file systems with coarse times). REQUIRES: the command
// that made them has ended, and the caller holds the agent's lock, so no live git of ours
// owns them.
void remove_git_locks_created_since(const std::filesystem::path& worktree,
                                    std::chrono::system_clock::time_point since);

// Removes every lock file of the agent's own scope, whatever its age or size: each "*.lock"
// in its worktree's git directory (index.lock, HEAD.lock, ...) and the lock of its branch in
// the seed (refs/heads/<branch>.lock); with `remote_tracking` also that of its remote-tracking
// branch (refs/remotes/origin/<branch>.lock). Gives the files removed. REQUIRES: this thread
// holds the agent's lock, and for `remote_tracking` its sync lock too, so no git that a vesk
// command started for the agent still runs.
std::vector<std::filesystem::path> clear_dead_git_locks(const std::filesystem::path& worktree,
                                                        std::string_view branch,
                                                        bool remote_tracking);

// Removes the lock files of the seed's shared places: each "*.lock" in the seed directory
// itself (config.lock, packed-refs.lock, HEAD.lock, shallow.lock, ...) and the lock of its main
// branch. Gives the files removed. REQUIRES: the caller holds the data home's command lock
// exclusively, so no vesk command (nor a git one started) runs.
std::vector<std::filesystem::path> clear_seed_git_locks(const std::filesystem::path& seed);

// A lock file younger than this may be a git's that someone runs by hand right now.
inline constexpr std::chrono::seconds STALE_GIT_LOCK_AGE{60};

// A git lock file found under the seed, for doctor.
struct GitLockFile {
  std::filesystem::path path;
  std::optional<std::chrono::seconds> age;  // absent when its time cannot be read
  // Whose it is: an agent id, or empty for the seed's shared places.
  std::string agent;
  // A vesk command that may own it runs: the lock that guards its place is taken.
  bool in_use = false;
  // Nobody's: not in use, and older than STALE_GIT_LOCK_AGE. The next command of its agent
  // (for the shared places: the next command when none runs) clears it.
  bool stale = false;
};

// Every "*.lock" file under the seed repository of `home`, oldest first, each with whether it
// is in use or stale. Takes the locks that guard them for a moment only, and changes nothing.
std::vector<GitLockFile> find_git_lock_files(const HomeLayout& home,
                                             std::chrono::system_clock::time_point now);

}  // namespace vesk
