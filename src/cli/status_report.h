// What `vesk status` shows: the sentence about sync, one row per agent, and the versioned
// JSON object. Pure functions of what was read and the current time.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/home_place.h"
#include "common/status/agent_status.h"
#include "vesk/sync_settings.h"

namespace vesk::cli {

// "Sync is on; last synced 3 min ago." and its other forms, ending in ".". `last_synced` is
// the time of the last successful push, if any.
std::string sync_sentence(const SyncSettings& settings, std::chrono::system_clock::time_point now,
                          const std::optional<std::string>& last_synced);

// In place of sync_sentence when settings.json is damaged: "Sync is off: <path> is not valid
// JSON, so it reads as the defaults; mend it, or run vesk sync enable --remote URL (the
// damaged file is kept aside as settings.json.damaged-<time>)."
std::string settings_damage_sentence(const SettingsDamage& damage);

// A header and one aligned row per agent, each line ending in "\n"; a line saying there are
// none when the list is empty.
std::string format_agent_rows(const std::vector<AgentStatus>& agents,
                              std::chrono::system_clock::time_point now);

// One line per thing an agent's last pulls left to act on, each naming the agent: a pull held
// back by uncommitted edits, a file settled for this machine, a file replaced by another
// machine's version (with the command that brings this machine's back). Empty when none.
std::string format_agent_notices(const std::vector<AgentStatus>& agents,
                                 std::chrono::system_clock::time_point now);

// A line naming the agents the remote has that this machine lacks, with the command that
// brings one in; empty when there are none.
std::string format_remote_only_agents(const std::vector<std::string>& ids);

// The data home as `status --json` and `sync status --json` show it: {"path", "source"
// ("--home", "ZEM_HOME", "default"), "exists"}.
nlohmann::ordered_json home_json(const HomeLocation& place);

// {"version": 1, "sync": {...record...}, "settings_damage": {"path", "cause"} or null,
//  "failure": {"kind", "detail", "at"} or null, "next_try_in_seconds": n or null,
//  "last_synced": time or null, "agents": [...], "remote_only_agents": [ids]}.
nlohmann::ordered_json status_json(const SyncSettings& settings,
                                   std::chrono::system_clock::time_point now,
                                   const std::optional<std::string>& last_synced,
                                   const std::vector<AgentStatus>& agents,
                                   const std::vector<std::string>& remote_only = {},
                                   const std::optional<SettingsDamage>& damage = std::nullopt);

// {"path", "cause"} of a damaged settings.json, or null.
nlohmann::ordered_json settings_damage_json(const std::optional<SettingsDamage>& damage);

}  // namespace vesk::cli
