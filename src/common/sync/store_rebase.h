// Rebasing a pull's local commits in the object store alone, without a worktree: each commit
// is merged onto the one before with `git merge-tree --write-tree` and written with
// `git commit-tree`. Used where that gives exactly what the scratch rebase (scratch_rebase.h)
// would, which is then not needed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The most local commits replayed this way: past it, three gits per commit cost more than
// one rebase in a scratch worktree.
inline constexpr std::size_t MAX_STORE_REPLAY = 4;

// Replays `line` (the local commits, oldest first, each the only parent of the next, the
// first's parent a commit upstream holds) onto `upstream`, with each commit's author, date and
// message, and the rebase's committer. The new tip, or nullopt when the store cannot give what
// the rebase would: a commit that is not a plain one (other headers than tree, parent, author
// and committer, or an author git would write otherwise), a merge that has to merge the
// content of a file, conflicts or leaves a commit with no change of its own, a git too old
// for `merge-tree --write-tree`, or any git that fails. Changes no branch and no file; the new
// commits are only in the object store until the caller moves the branch. REQUIRES: `line`
// has at most MAX_STORE_REPLAY commits and upstream holds no commit with the same change as
// one of them (git log --cherry-mark marks none "=").
std::optional<std::string> rebase_in_store(const std::filesystem::path& worktree,
                                           const std::vector<std::string>& line,
                                           const std::string& upstream);

}  // namespace vesk
