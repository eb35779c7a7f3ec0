// The git commands of a payload commit, with the provenance trailer. The lowest of the commit
// steps: it ensures nothing and takes no lock (see commit.h for the ones that do).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/result.h"
#include "vesk/tracked/error.h"

namespace vesk {

// `git add -- <file>` for each file, then `git commit` with the fixed identity and the
// message followed by the provenance stamp of the current directory (without its project
// when omit_project). Each command has `limit`; one killed at its limit has the lock files it
// left in the worktree's git directories removed. Stops at the first failure.
// REQUIRES: the worktree exists and the caller holds its agent's lock.
Result<void, TrackedError> commit_files(const std::filesystem::path& worktree,
                                        const std::vector<std::string>& files,
                                        std::string_view message, bool omit_project,
                                        std::chrono::nanoseconds limit);

}  // namespace vesk
