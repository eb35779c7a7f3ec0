// The locks around an agent's worktree: the agent's own lock, and git's index.lock left behind
// by a killed command.
#pragma once

#include <filesystem>
#include <string_view>

#include "vesk/agent_lock.h"
#include "vesk/result.h"
#include "vesk/tracked/error.h"

namespace vesk {

// The agent's lock, waited for up to AGENT_LOCK_WAIT: InvalidId for a bad id, AgentBusy when
// another command kept it, Io when the lock file cannot be made.
Result<AgentLock, TrackedError> lock_agent(std::string_view agent_id);

// Removes <seed>/worktrees/<name>/index.lock when empty and older than STALE_GIT_LOCK_AGE
// (a lock that no git still holds), saying so on stderr (or that it could not).
void clear_stale_index_lock(const std::filesystem::path& seed, std::string_view name);

}  // namespace vesk
