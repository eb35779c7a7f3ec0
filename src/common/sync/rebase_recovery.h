// A rebase left half-way in an agent worktree (a crash, a kill): found, aborted and counted.
#pragma once

#include <filesystem>

namespace vesk {

// True when the worktree holds rebase state, directly or in the git directory its ".git"
// file points to. Reads files only.
bool rebase_in_progress(const std::filesystem::path& worktree);

// Aborts left-over rebase state (found directly or through the ".git" pointer) and counts the
// abort in settings.json. True when there was state to abort. REQUIRES: the caller holds the
// agent's lock.
bool recover_interrupted_rebase(const std::filesystem::path& worktree);
// `git rebase --abort` with the fixed identity and SYNC_QUICK_TIMEOUT; the result is ignored.
void abort_rebase(const std::filesystem::path& worktree);
// Rebase state in the git directory a linked worktree's ".git" file points to.
bool linked_rebase_in_progress(const std::filesystem::path& worktree);
// Adds one to the recovered-abort count in settings.json.
void count_recovered_abort();

}  // namespace vesk
