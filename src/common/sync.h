// Sync: the gate, origin wiring, pull and push with failure bookkeeping, rebase recovery.
//
// Nothing here prints or fails its caller. While the state is anything but enabled, the two
// entry points start no process and write no settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/git.h"
#include "common/result.h"
#include "common/veskery.h"

namespace vesk {

inline constexpr std::chrono::seconds SYNC_QUICK_TIMEOUT{5};
inline constexpr std::chrono::seconds SYNC_STEP_TIMEOUT{30};

using GitOutcome = Result<void, GitError>;

// Entry points, called by the tracked repository.
void ensure_origin_remote(const std::filesystem::path& worktree);
void sync_after_commit(std::string_view branch, const std::filesystem::path& worktree);

// True when next_retry_after_ts is present and now < it, compared byte by byte.
bool retry_pending(const SyncSettings& settings, std::string_view now);

GitOutcome sync_pull(std::string_view branch, const std::filesystem::path& worktree);
GitOutcome sync_push(std::string_view branch, const std::filesystem::path& worktree);
void record_sync_outcome(const GitOutcome& outcome);

bool is_remote_missing(std::string_view text);
std::string failure_reason(const GitError& error);
std::chrono::seconds retry_delay(std::uint32_t n);
// RFC 3339 in (any offset), UTC with Z out; unreadable text comes back unchanged.
std::string timestamp_plus(std::string_view timestamp, std::int64_t seconds);

bool recover_interrupted_rebase(const std::filesystem::path& worktree);
bool linked_rebase_in_progress(const std::filesystem::path& worktree);
void count_recovered_abort();

}  // namespace vesk
