// Moving an agent's branch and worktree to the commit a pull arrived at, without ever moving
// the agent's uncommitted work: only files that differ between the two commits are written,
// and only when the agent has not touched them. An update that fails half-way (a full disk,
// a time-out) or is killed puts back what it wrote.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vesk/git.h"

namespace vesk {

struct WorktreeUpdate {
  enum class Kind { Moved, LocalChanges, Failed };
  Kind kind = Kind::Failed;
  std::vector<std::string> local_changes;  // LocalChanges: edited or untracked files in the way
  std::vector<std::string> incomplete;     // Failed: files that could not be put back
  std::optional<GitError> error;           // Failed: git's error
};

// Moves the branch checked out in `worktree` from `from` (its current tip) to `to`: a
// two-tree `git read-tree -m -u` writes the files and index entries of the changed paths only
// (every other index entry stays as the agent left it, staged changes too), then the branch
// moves from `from` to `to`. Nothing is deleted or overwritten that the move did not write:
// when an incoming change would touch a file with uncommitted edits, an untracked or ignored
// file (at the changed path, inside a directory an incoming file replaces, or where an
// incoming directory goes), nothing moves and the files are named. When the move fails, the
// files it wrote are put back to `from`'s version; a file written meanwhile by someone else
// (neither `from`'s version nor a part of `to`'s) is left as it is. REQUIRES: the caller holds
// the agent's lock.
WorktreeUpdate move_worktree_to(const std::filesystem::path& worktree, const std::string& from,
                                const std::string& to);

// Finishes an update that a kill stopped half-way: when the worktree's marker says an update
// was under way and the branch is still at its start, the files (and index entries) it wrote
// are put back. Nothing happens when there is no marker. Runs before anything judges the
// worktree, so that no half-written file reads as the agent's work. REQUIRES: the caller
// holds the agent's lock, so no git of the interrupted command still runs (agent_lock.h).
void repair_interrupted_update(const std::filesystem::path& worktree);

}  // namespace vesk
