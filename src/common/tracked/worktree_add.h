// Adding an agent's or project's worktree to a seed that already exists, or reusing the one
// there: the worktree step beneath ensure_kind_worktree, which the flat-layout migration also
// uses. Diagnosing and mending a worktree's link to the seed is worktree_link.h.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vesk/result.h"
#include "vesk/tracked/error.h"

namespace vesk {

// Where a linked worktree lives and the branch it holds.
struct WorktreePlace {
  std::string name;           // the id or project name; git's name for the worktree too
  std::filesystem::path dir;  // agent_dir(name) or project_dir(name)
  std::string add_path;       // dir relative to the seed, where every command runs
  std::string branch;         // agent_branch(name) or project_branch(name)
};

// REQUIRES: is_valid_id(name).
WorktreePlace agent_worktree_place(std::string_view id);
WorktreePlace project_worktree_place(std::string_view name);

// Reuses the worktree at place.dir (mending a broken link to the seed, see worktree_link.h,
// and clearing a stale index.lock), or adds it on a new branch from main; when git refuses
// because the branch or its entry outlived the directory, prunes and checks the existing
// branch out again. REQUIRES: the seed is bootstrapped (bootstrap_seed, which pruned the
// seed's worktree list just before). Errors: CaseTwin when place.dir is another worktree's
// directory spelt otherwise (a file system that does not tell case apart), before anything is
// changed; WorktreeFailed with git's text, GitFailed on a timeout, GitUnavailable, Io.
Result<std::filesystem::path, TrackedError> link_worktree(const std::filesystem::path& seed,
                                                          const WorktreePlace& place);

}  // namespace vesk
