// Starting an agent's pull in the background, as `vesk sync-pull-async` and the prompt hook
// do: a detached copy of this executable running `sync-pull`.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace vesk::cli {

// True when sync is enabled and no retry is pending. Reads the settings; writes nothing.
bool pull_gate_open();

// Starts `<this executable> sync-pull --quiet --agent <id>` in its own session with every
// standard stream on the null device, and returns at once. The error text describes why it
// could not be started. REQUIRES: is_valid_id(agent_id).
Result<void, std::string> start_background_pull(std::string_view agent_id);

}  // namespace vesk::cli
