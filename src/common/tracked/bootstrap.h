// The bare seed repository every agent worktree links to.
#pragma once

#include <chrono>
#include <filesystem>

#include "common/result.h"
#include "common/tracked/error.h"

namespace vesk {

inline constexpr std::chrono::seconds TRACKED_GIT_TIMEOUT{2};
inline constexpr std::chrono::milliseconds PRUNE_TIMEOUT{500};

// Bootstraps the seed repository on first use, prunes worktrees on later use, and runs the
// flat-layout migration. Returns the seed directory.
Result<std::filesystem::path, TrackedError> ensure_tracked_repo();

}  // namespace vesk
