// Rebasing an agent's local commits onto the remote's in a scratch worktree of their own, so
// that the agent's worktree never holds a rebase: its files are not touched, and a rebase
// that stops, fails or is killed leaves nothing in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/git.h"
#include "vesk/result.h"
#include "vesk/sync_report.h"

namespace vesk {

struct RebasedTip {
  std::string commit;                // the rebased local commits' new tip
  std::vector<SettledFile> settled;  // files whose conflicts the local side won
};

// How much of the tree the scratch worktree checks out: only the files the local commits
// touch (and every .gitattributes), which is all a replay needs, or everything. The two give
// the same commits, trees and settled files; Full is there to show it.
enum class ScratchCheckout { Sparse, Full };

// Whether the rebase looks for local commits whose change the upstream holds already, which it
// leaves out, or the caller's log found none (`git log --cherry-mark`): then the rebase need
// not read every upstream commit again to find them.
enum class UpstreamCopies { LookFor, NoneFound };

// Where the scratch worktree of a branch's pull lives: <tracked>/pulls/<branch>.
std::filesystem::path scratch_worktree_path(std::string_view branch);

// Replays local_tip's commits that upstream lacks onto upstream, in a detached scratch
// worktree made from the agent's worktree and removed afterwards, also one left by an earlier
// run that was killed. Conflicting hunks of *.md, *.txt and *.log keep both sides' lines
// (git's union merge; an agent's own committed .gitattributes wins); in every other file they
// go to the local commits, and a modify/delete conflict keeps the local side. Each file so
// settled is listed with the commit that holds the other version (the one its replayed
// commit was merged onto), and the replayed commit carries a "Settled:" trailer per file. Changes
// no branch and no file of the agent's worktree; the new commits are only in the object store until
// the caller moves the branch. REQUIRES: the caller holds the agent's lock.
Result<RebasedTip, GitError> rebase_in_scratch(const std::filesystem::path& worktree,
                                               std::string_view branch,
                                               const std::string& local_tip,
                                               const std::string& upstream,
                                               ScratchCheckout checkout = ScratchCheckout::Sparse,
                                               UpstreamCopies copies = UpstreamCopies::LookFor);

// Removes a scratch worktree left by a killed pull, if any, with its entry in the seed.
void remove_scratch_worktree(const std::filesystem::path& worktree, std::string_view branch);

}  // namespace vesk
