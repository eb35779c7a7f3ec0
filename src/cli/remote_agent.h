// An agent that has no worktree on this machine but whose branch is on the sync remote: that
// is how a second machine joins an agent, through `vesk sync now --agent ID`.
#pragma once

#include <optional>
#include <string_view>

#include "vesk/sync_settings.h"

namespace vesk::cli {

// For `sync now --agent ID` when the agent has no worktree here: nullopt when sync is on and
// the remote has the agent's branch (saying on stderr that the agent is brought in, which
// the sync that follows does), else the exit status after printing why nothing can be done.
std::optional<int> bring_in_or_refuse(std::string_view agent_id, const SyncSettings& settings);

}  // namespace vesk::cli
