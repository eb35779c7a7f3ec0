// Uncommitted work of a pull, moved out of the rebase's way and put back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vesk {

// Runs `git stash --include-untracked` with the fixed identity and gives the id of the entry
// it made (absent when the worktree was clean or the stash failed).
std::optional<std::string> stash_uncommitted(const std::filesystem::path& worktree);
// Applies exactly that entry and drops it; when it does not apply cleanly it undoes the
// partial apply (no conflict markers or unmerged entries remain) and leaves the entry in the
// stash list. True when applied.
bool reapply_stash(const std::filesystem::path& worktree, const std::string& stash_id);

}  // namespace vesk
