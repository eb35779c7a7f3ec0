// Opening an agent on this machine the way a user expects when sync is on: an agent the
// remote already has is brought in from its branch, never made anew beside it.
#pragma once

#include <filesystem>
#include <optional>

#include "vesk/agent_lock.h"
#include "vesk/git.h"
#include "vesk/result.h"
#include "vesk/tracked/error.h"

namespace vesk {

enum class JoinOutcome {
  Existing,          // the agent's worktree was already on this machine
  BroughtIn,         // made from the remote's branch a-<id>
  Created,           // a new agent: sync is off, or the remote has no such branch
  CreatedUnchecked,  // made as new because the remote could not be asked (remote_error)
};

struct JoinReport {
  std::filesystem::path worktree;
  JoinOutcome outcome = JoinOutcome::Existing;
  std::optional<GitError> remote_error;  // CreatedUnchecked: why the remote was not checked
};

// ensure_worktree for the agent whose lock the caller holds, but for an agent this machine
// lacks while sync is on: its branch is fetched from the remote first (one fetch, at most
// SYNC_QUICK_TIMEOUT), and when the remote has it the worktree starts from it. A local branch
// left from an earlier worktree of the agent is kept as it is; the next pull joins the two.
Result<JoinReport, TrackedError> join_or_create_worktree(const AgentLock& held);

}  // namespace vesk
