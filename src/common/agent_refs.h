// What the seed says of many agents at once, each in one git run rather than one per agent:
// whose branch points at a commit, and the origin remote their worktrees see. For the checks
// that look at every agent (doctor).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// For each id, in order, whether its branch "a-<id>" in `seed` points at a commit (also
// through a tag): one `git cat-file --batch-check`. A branch that is missing, at a missing
// object or at something other than a commit does not. When that git fails, each branch is
// asked on its own.
std::vector<bool> branches_at_commits(const std::filesystem::path& seed,
                                      const std::vector<std::string>& ids);

// For each worktree, in order, the URL of its origin remote, or nullopt when it has none. The
// agents' worktrees share the seed's configuration: one read of it serves them all, unless the
// seed keeps configuration per worktree (extensions.worktreeConfig) or cannot be read; then
// each worktree is read on its own.
std::vector<std::optional<std::string>> origin_urls(
    const std::filesystem::path& seed, const std::vector<std::filesystem::path>& worktrees);

}  // namespace vesk
