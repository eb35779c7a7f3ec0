// Agent and project worktrees linked to the seed repository.
#pragma once

#include <filesystem>
#include <string_view>

#include "vesk/agent_lock.h"
#include "vesk/result.h"
#include "vesk/tracked/error.h"

namespace vesk {

enum class WorktreeKind { Agent, Project };

// The worktree of an agent (branch a-<name>) or a project (branch p-<name>) under the tracked
// directory: ensure_tracked_repo first (seed, then the flat-layout migration), then the
// worktree is reused, or added on a new branch from main, or re-added on its left-over
// branch. InvalidId for a name that is not an id, checked before anything else.
Result<std::filesystem::path, TrackedError> ensure_kind_worktree(WorktreeKind kind,
                                                                 std::string_view name);
// ensure_kind_worktree(Agent, id), then origin wiring on success, all under the agent's lock
// (waited for up to AGENT_LOCK_WAIT; AgentBusy past that; InvalidId for a bad id).
Result<std::filesystem::path, TrackedError> ensure_worktree(std::string_view agent_id);
// The same for the agent whose lock the caller holds. Under that lock no git that an earlier
// command of the agent started still runs, so the git lock files of the agent's scope that
// killed commands left are cleared first (agent_lock.h).
Result<std::filesystem::path, TrackedError> ensure_worktree(const AgentLock& held);
// ensure_worktree without the origin wiring, for a caller that wires the origin once for many
// agents (their worktrees share the seed's configuration): a sync of many agents.
Result<std::filesystem::path, TrackedError> ensure_unwired_worktree(const AgentLock& held);
// ensure_worktree, then what killed commands left in the worktree is settled before anything
// judges it: a rebase left half-way is aborted (its branch was detached) and the files a
// killed pull's update half-wrote go back. For the commands that commit or judge the files.
Result<std::filesystem::path, TrackedError> ensure_settled_worktree(const AgentLock& held);

}  // namespace vesk
