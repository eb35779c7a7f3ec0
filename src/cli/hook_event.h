// Reading what the coding-agent host hands to `vesk hook-prompt`: the hook event on stdin
// and the list of live agents in $HOME/.claude/LIVE_AGENT_IDS.json.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/agent_id.h"

namespace vesk::cli {

// The most of the hook event that is read; the rest of the input is left unread.
inline constexpr std::size_t HOOK_EVENT_LIMIT = std::size_t{1024} * 1024;

// Nothing when `input` is one JSON object; otherwise a short description of what is wrong
// with it. The description never quotes the input. `truncated` says the input was cut at
// the read limit.
std::optional<std::string> hook_event_problem(std::string_view input, bool truncated);

// The valid agent ids in the "ids" array of a LIVE_AGENT_IDS.json text, in order, each
// once. Anything unreadable gives an empty list.
std::vector<AgentId> live_agent_ids(std::string_view file_text);

}  // namespace vesk::cli
