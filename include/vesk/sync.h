// Sync: the gate, origin wiring, pull and push with failure bookkeeping, rebase recovery.
//
// Nothing here prints or fails its caller. While the state is anything but enabled, the two
// entry points start no process and write no settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/git.h"
#include "vesk/result.h"
#include "vesk/veskery.h"

namespace vesk {

inline constexpr std::chrono::seconds SYNC_QUICK_TIMEOUT{5};
inline constexpr std::chrono::seconds SYNC_STEP_TIMEOUT{30};

using GitOutcome = Result<void, GitError>;

// Entry points, called by the tracked repository.
void ensure_origin_remote(const std::filesystem::path& worktree);
void sync_after_commit(std::string_view branch, const std::filesystem::path& worktree);

// Points the existing origin remote of every agent worktree at `url` (`git remote set-url`),
// each under the agent's lock; worktrees without origin are wired later by
// ensure_origin_remote. Returns the ids of the agents whose origin was changed (linked
// worktrees share the seed's configuration, so usually only the first one found).
std::vector<std::string> point_origins_at(const std::string& url);

// The gate of the automatic syncs (after a commit, the background pull): true when the state
// in settings.json is Enabled and no retry wait is pending now. Reads the settings (throws
// DataHomeFatal only as data_home does); writes nothing, starts no process.
bool sync_gate_open();

// True when next_retry_after_ts is present and now < it, compared byte by byte.
bool retry_pending(const SyncSettings& settings, std::string_view now);

// Recovers left-over rebase state, stashes uncommitted work, fetches origin/<branch>, rebases
// onto it with the fixed identity (aborting a rebase that fails, so the branch is never left
// mid-rebase), records the rebase's outcome in settings.json, and re-applies the stash entry
// it made. REQUIRES: the caller holds the agent's lock (AgentLock).
GitOutcome sync_pull(std::string_view branch, const std::filesystem::path& worktree);
GitOutcome sync_push(std::string_view branch, const std::filesystem::path& worktree);
void record_sync_outcome(const GitOutcome& outcome);

// True for "Repository not found", "remote: Repository", or "404" standing alone (no ASCII
// letter or digit touching it on either side).
bool is_remote_missing(std::string_view text);
std::string failure_reason(const GitError& error);
std::chrono::seconds retry_delay(std::uint32_t n);
// RFC 3339 in (any offset), UTC with Z out; unreadable text comes back unchanged.
std::string timestamp_plus(std::string_view timestamp, std::int64_t seconds);

// Uncommitted work of a pull. stash_uncommitted runs `git stash --include-untracked` with the
// fixed identity and gives the id of the entry it made (absent when the worktree was clean
// or the stash failed). reapply_stash applies exactly that entry and drops it; when it does
// not apply cleanly it undoes the partial apply (no conflict markers or unmerged entries
// remain) and leaves the entry in the stash list. True when applied.
std::optional<std::string> stash_uncommitted(const std::filesystem::path& worktree);
bool reapply_stash(const std::filesystem::path& worktree, const std::string& stash_id);

// Aborts left-over rebase state (found directly or through the ".git" pointer) and counts the
// abort in settings.json. True when there was state to abort.
bool recover_interrupted_rebase(const std::filesystem::path& worktree);
// `git rebase --abort` with the fixed identity and SYNC_QUICK_TIMEOUT; the result is ignored.
void abort_rebase(const std::filesystem::path& worktree);
bool rebase_in_progress(const std::filesystem::path& worktree);
bool linked_rebase_in_progress(const std::filesystem::path& worktree);
void count_recovered_abort();

}  // namespace vesk
