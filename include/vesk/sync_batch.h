// Syncing many agents of this machine at once, as `vesk sync now` and the prompt hook's
// background pull do: every agent's worktree shares the seed's objects and refs, so the remote
// is asked once for all of them rather than once per agent.
//
// One run: each agent's sync lock and lock are taken and what killed commands left is cleared
// (as sync_pull does first); the remote lists its agent branches; one `git fetch` in the seed
// brings every branch of these agents that moved on the remote into its remote-tracking
// branch; each agent's own steps follow (counts, scratch rebase, update, under its lock as
// sync_pull's); then one `git push` sends every branch that is ahead, and each branch's result
// is read from its line of the push's porcelain output. A run of more agents than one command
// line holds is done in parts of the same steps; a remote that gave no answer is not asked
// again in the run.
//
// The books are those of sync_pull and sync_push with one outcome per remote step: a failed
// listing or fetch is logged for each agent and counted only when the remote gave no answer
// (then nothing is pushed), each agent's own steps are counted as its pull's are, and the push
// of all branches is one outcome. Each agent's report and sync log lines are its own, as a
// pull_then_push of it alone would give them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vesk/sync_report.h"
#include "vesk/tracked/error.h"

namespace vesk {

// How a sync of many agents meets an agent whose sync lock or lock another command holds.
enum class BusyAgents {
  Wait,  // waits up to AGENT_LOCK_WAIT for each, as a sync of the agent alone does
  Skip,  // leaves it at once with a Busy report: the command holding it syncs it
};

struct ManySyncRequest {
  std::vector<std::string> agent_ids;  // each synced once, in this order
  bool push = true;                    // false: pull only (the background pull)
  BusyAgents busy = BusyAgents::Wait;
};

// One agent's part of the run.
struct AgentSyncResult {
  std::string agent_id;
  // The agent could not be synced at all: not an id, its lock kept by another command, its
  // worktree not to be had. Nothing was tried for it.
  std::optional<TrackedError> error;
  SyncReport report;  // the pull and, when asked for, the push
};

struct ManySyncReport {
  std::vector<AgentSyncResult> agents;  // in the order asked
  bool asked_remote = false;            // the remote's agent branches were asked for
  // The remote's agents (ids in name order), when it answered that question.
  std::optional<std::vector<std::string>> remote_agents;
};

// Syncs the agents as above, creating the worktree of one that has none (use only ids of
// agents that are to be here). Does not look at the gate. Never fails as a whole: each agent's
// outcome is in its result. Opens a SyncRound (sync_bookkeeping.h) for the run.
ManySyncReport sync_agents(const ManySyncRequest& request);

}  // namespace vesk
