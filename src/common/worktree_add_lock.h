// One `git worktree add` at a time in a data home.
//
// git writes a new worktree's entry in the seed (worktrees/<name>/commondir, gitdir, HEAD)
// without a lock, and a second `worktree add` reads every entry: one that finds another's
// entry half-written dies with "failed to read worktrees/<name>/commondir". Every add of ours,
// for agents, projects and pull scratch trees, holds this lock.
//
// The entry's HEAD is a placeholder naming no commit until the add is done, and a fetch's
// connectivity check reads every worktree's HEAD: a fetch into the seed that meets a
// half-made entry fails with "bad object worktrees/<name>/HEAD". Fetches hold the lock shared.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/file_lock.h"

namespace vesk {

// Takes the lock beside the seed in `tracked` (the seed's parent), waiting while another add
// holds it. Each add is bounded by its git time limit, so a holder that keeps it past the wait
// is gone or stuck; the caller then goes on without it (nullopt) rather than fail for it.
std::optional<platform::FileLock> hold_worktree_add_lock(const std::filesystem::path& tracked);

// The same lock held shared, by a fetch: fetches run side by side, an add waits for them.
// Like the add, a fetch that waited past the wait goes on without it.
std::optional<platform::FileLock> hold_worktree_add_lock_shared(
    const std::filesystem::path& tracked);

}  // namespace vesk
