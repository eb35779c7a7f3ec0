// Committing an agent's payload with the provenance trailer, then the post-commit sync.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/result.h"
#include "vesk/tracked/error.h"

namespace vesk {

inline constexpr std::chrono::milliseconds PAYLOAD_GIT_TIMEOUT{500};

// The three differ in how much they do around `git add` + `git commit`:
// - commit_agent_payload: under the agent's lock, commit_in_worktree with PAYLOAD_GIT_TIMEOUT,
//   then the post-commit sync (whose outcome never fails the commit).
// - commit_in_worktree: under the agent's lock, ensure_worktree, recover a rebase left
//   half-way, then commit_files with the caller's limit. No sync.
// - commit_files: only the git commands, in a worktree the caller has ensured and locked.
// A payload git command killed at its limit has the lock files it left removed.
Result<void, TrackedError> commit_agent_payload(std::string_view agent_id,
                                                const std::vector<std::string>& files,
                                                std::string_view message);
Result<void, TrackedError> commit_in_worktree(std::string_view agent_id,
                                              const std::vector<std::string>& files,
                                              std::string_view message,
                                              std::chrono::nanoseconds limit);
Result<void, TrackedError> commit_files(const std::filesystem::path& worktree,
                                        const std::vector<std::string>& files,
                                        std::string_view message, bool omit_project,
                                        std::chrono::nanoseconds limit);

}  // namespace vesk
