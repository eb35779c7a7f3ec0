// Starting agents' pulls in the background, as `vesk sync-pull-async` and the prompt hook
// do: one detached copy of this executable that pulls, and pulling in turn inside it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/agent_id.h"
#include "vesk/result.h"

namespace vesk::cli {

// The most agents one prompt starts pulling; the rest wait for the next prompt. It keeps the
// background command line well below the system's argument limit.
inline constexpr std::size_t BACKGROUND_PULL_AGENT_LIMIT = 256;

// Starts `<this executable> sync-pull --quiet --agent <id>` in its own session with every
// standard stream on the null device, and returns at once. The error text describes why it
// could not be started.
Result<void, std::string> start_background_pull(const AgentId& agent);

// Starts ONE detached `<this executable> sync-pull-many -- <id>...` that pulls the agents one
// after another, and returns at once. REQUIRES: at most BACKGROUND_PULL_AGENT_LIMIT of them,
// not empty.
Result<void, std::string> start_background_pulls(const std::vector<AgentId>& agents);

// Pulls the agents as a background pull does, all in one sync of many agents (one fetch for
// them all, sync_batch.h), and again for the ids prompts queue meanwhile: an agent whose lock
// is taken is skipped (its holder syncs it), and once a pull fails and a retry is pending, the
// queued ones wait for the retry instead of meeting the same remote again. Text that is no id
// is skipped. Reports nothing.
void pull_agents_in_turn(const std::vector<std::string>& agent_ids);

// Starts ONE detached `<this executable> sync-pull-many --push -- <id>` that syncs the agent
// as the post-commit sync would (pull, then push), and returns at once: the sync of `vesk
// commit --background`. Its outcome goes where every sync's goes: the settings' failure
// bookkeeping (status) and the sync log (log --sync).
Result<void, std::string> start_background_sync(const AgentId& agent);

// The background half of start_background_sync: each agent synced as after a commit, when the
// gate is open, waiting for its lock up to AGENT_LOCK_WAIT (the commit that handed the sync
// over may still hold it). It takes no turn of the background pulls: a pull queued for
// another process would not push. Text that is no id is skipped. Reports nothing.
void sync_agents_after_commit(const std::vector<std::string>& agent_ids);

}  // namespace vesk::cli
