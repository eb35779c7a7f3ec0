// Starting agents' pulls in the background, as `vesk sync-pull-async` and the prompt hook
// do: one detached copy of this executable that pulls, and pulling in turn inside it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/result.h"

namespace vesk::cli {

// The most agents one prompt starts pulling; the rest wait for the next prompt. It keeps the
// background command line well below the system's argument limit.
inline constexpr std::size_t BACKGROUND_PULL_AGENT_LIMIT = 256;

// Starts `<this executable> sync-pull --quiet --agent <id>` in its own session with every
// standard stream on the null device, and returns at once. The error text describes why it
// could not be started. REQUIRES: is_valid_id(agent_id).
Result<void, std::string> start_background_pull(std::string_view agent_id);

// Starts ONE detached `<this executable> sync-pull-many -- <id>...` that pulls the agents one
// after another, and returns at once. REQUIRES: every id valid, at most
// BACKGROUND_PULL_AGENT_LIMIT of them, not empty.
Result<void, std::string> start_background_pulls(const std::vector<std::string>& agent_ids);

// Pulls each agent in turn, as a background pull does: an agent whose lock is taken is
// skipped (its holder syncs it), and once a pull fails and a retry is pending, the rest
// wait for the retry instead of meeting the same remote again. Reports nothing.
void pull_agents_in_turn(const std::vector<std::string>& agent_ids);

}  // namespace vesk::cli
