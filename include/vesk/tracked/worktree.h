// Agent and project worktrees linked to the seed repository.
#pragma once

#include <filesystem>
#include <string_view>

#include "vesk/agent_lock.h"
#include "vesk/result.h"
#include "vesk/veskery.h"  // is_valid_id
#include "vesk/tracked/error.h"

namespace vesk {

enum class WorktreeKind { Agent, Project };

Result<std::filesystem::path, TrackedError> ensure_kind_worktree(WorktreeKind kind,
                                                                 std::string_view name);
// ensure_kind_worktree(Agent, id), then origin wiring on success, all under the agent's lock
// (waited for up to AGENT_LOCK_WAIT; AgentBusy past that).
Result<std::filesystem::path, TrackedError> ensure_worktree(std::string_view agent_id);

// The agent's lock, waited for up to AGENT_LOCK_WAIT: InvalidId for a bad id, AgentBusy when
// another command kept it, Io when the lock file cannot be made.
Result<AgentLock, TrackedError> lock_agent(std::string_view agent_id);

// Removes <seed>/worktrees/<name>/index.lock when empty and more than 60 s old.
void clear_stale_index_lock(const std::filesystem::path& seed, std::string_view name);

}  // namespace vesk
