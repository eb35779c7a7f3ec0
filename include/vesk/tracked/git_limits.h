// Time limits of the git commands the tracked repository runs. Kept apart from the operations
// so that every step, low or high, can reach them.
#pragma once

#include <chrono>

namespace vesk {

// Bootstrap, worktree and migration commands.
inline constexpr std::chrono::seconds TRACKED_GIT_TIMEOUT{2};
// `git worktree prune`, run on most uses and never allowed to hold them up.
inline constexpr std::chrono::milliseconds PRUNE_TIMEOUT{500};
// The add and commit of an agent's payload.
inline constexpr std::chrono::milliseconds PAYLOAD_GIT_TIMEOUT{500};

}  // namespace vesk
