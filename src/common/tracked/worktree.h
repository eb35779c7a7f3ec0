// Agent and project worktrees linked to the seed repository.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "common/tracked/error.h"

namespace vesk {

enum class WorktreeKind { Agent, Project };

// One or more of A-Z a-z 0-9 _ -.
bool is_valid_id(std::string_view text);

Result<std::filesystem::path, TrackedError> ensure_kind_worktree(WorktreeKind kind,
                                                                 std::string_view name);
// ensure_kind_worktree(Agent, id), then origin wiring on success.
Result<std::filesystem::path, TrackedError> ensure_worktree(std::string_view agent_id);

// Removes <seed>/worktrees/<name>/index.lock when empty and more than 60 s old.
void clear_stale_index_lock(const std::filesystem::path& seed, std::string_view name);

}  // namespace vesk
