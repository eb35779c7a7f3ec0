// Cleaning up after a git command that was killed at its time limit: git's lock files are
// only removed by the process that made them, so a killed git leaves them behind and every
// later command in that worktree fails until they go.
#pragma once

#include <chrono>
#include <filesystem>

namespace vesk {

// Removes the lock files in the worktree's own git directory ("index.lock", "HEAD.lock", ...)
// and the lock of the branch its HEAD names, but only those modified at or after `since`
// (taken to the whole second, for file systems with coarse times). REQUIRES: the command
// that made them has ended, and the caller holds the agent's lock, so no live git of ours
// owns them.
void remove_git_locks_created_since(const std::filesystem::path& worktree,
                                    std::chrono::system_clock::time_point since);

}  // namespace vesk
