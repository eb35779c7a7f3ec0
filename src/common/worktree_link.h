// Whether a linked worktree and the seed still find each other: the worktree's ".git" pointer
// names the seed's entry for it, and that entry's "gitdir" names the worktree back. A copied
// or moved data home, or a hand edit, breaks one side; git then refuses every command in the
// worktree, while the other agents' worktrees work on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vesk/result.h"

namespace vesk {

// What is wrong with the link of `worktree` (which has a ".git") to `seed`, in words ("its .git
// points at /old/home/.../worktrees/brisk, which does not exist"); nullopt when both sides
// hold, or when the worktree has no ".git" at all. Reads files only, runs no git.
std::optional<std::string> worktree_link_problem(const std::filesystem::path& seed,
                                                 const std::filesystem::path& worktree);

// Mends a broken link with `git worktree repair`; when the ".git" pointer cannot be read at
// all, it is first rewritten to name the seed's entry `entry_name`, if that entry exists.
// Prints "tracked: repaired the link of <worktree> to the seed repository (<what was
// wrong>)" once mended; when it cannot be, the error says what is wrong (the text of a
// WorktreeFailed).
Result<void, std::string> repair_worktree_link(const std::filesystem::path& seed,
                                               const std::filesystem::path& worktree,
                                               const std::string& entry_name);

// Mends the broken link of every worktree under the seed's "agents" and "projects"
// directories, then runs `git worktree prune` in the seed. The prune drops the seed's entry of
// a worktree whose link a moved or copied data home broke, and with it the worktree's index
// and the way to repair it; so when a link cannot be mended, nothing is pruned. Reads two
// small files per worktree and runs no git while every link holds.
void mend_links_then_prune(const std::filesystem::path& seed);

}  // namespace vesk
