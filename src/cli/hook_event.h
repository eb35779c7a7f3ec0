// Reading what the coding-agent host hands to `vesk hook-prompt`: the hook event on stdin
// and the list of live agents in $HOME/.claude/LIVE_AGENT_IDS.json.
#pragma once

#include <cstddef>
#include <filesystem>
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

// What a LIVE_AGENT_IDS.json text holds, for the prompt hook and for `vesk doctor`.
struct LiveIdsReading {
  // Why no id can be read from it ("it is not valid JSON", "it has no \"ids\" array"), or
  // nullopt when it has the array. Never quotes the text.
  std::optional<std::string> problem;
  std::vector<AgentId> ids;          // the valid ids of "ids", in order, each once
  std::vector<std::string> ignored;  // entries of "ids" that are no agent id, as shown text
};
LiveIdsReading read_live_ids(std::string_view file_text);

// The valid agent ids in the "ids" array of a LIVE_AGENT_IDS.json text, in order, each
// once. Anything unreadable gives an empty list.
std::vector<AgentId> live_agent_ids(std::string_view file_text);

// Where the host keeps the live agents: $HOME/.claude/LIVE_AGENT_IDS.json (USERPROFILE
// when HOME is not set); nullopt when neither is set. vesk reads it and never writes it.
std::optional<std::filesystem::path> live_ids_path();

}  // namespace vesk::cli
