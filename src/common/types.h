// Agent info records and their compact JSON form (info.json), and the reading of project
// history entries from an agent's older info file.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct MachineHistoryEntry {
  std::string name;
  std::string first_seen;
  std::string last_seen;
  bool operator==(const MachineHistoryEntry&) const = default;
};

struct ProjectHistoryEntry {
  std::string name;
  std::string branch;
  std::string first_seen;
  std::string last_seen;
  bool operator==(const ProjectHistoryEntry&) const = default;
};

struct TrackedAgentInfo {
  std::string agent_id;
  std::string last_started;
  std::string last_machine_name;
  std::optional<std::string> last_project_name;
  std::vector<MachineHistoryEntry> machine_history;
  std::vector<ProjectHistoryEntry> project_history;
  bool operator==(const TrackedAgentInfo&) const = default;
};

// Compact JSON: no whitespace, no final line feed, keys in declaration order,
// "last_project_name" left out when absent. Strings use standard JSON escaping; other
// characters are written as UTF-8 (an invalid byte, which valid records never hold, is
// written as U+FFFD).
std::string to_compact_json(const TrackedAgentInfo& info);

// Reads an already parsed project history entry: an object whose "name", "branch",
// "first_seen" and "last_seen" all hold texts; other keys are ignored. Absent otherwise.
// A parsed value can no longer show a key given twice; parse_legacy_project_history
// catches that while it parses.
std::optional<ProjectHistoryEntry> parse_project_history_entry(const nlohmann::ordered_json& value);

// The project history held by the text of an older info file. When the text is valid UTF-8
// JSON whose root is an object with a "project_history" array, each element in order gives:
// a text S -> entry {S, "", seen, seen}; an object -> parse_project_history_entry, dropped
// when unreadable or when it gives one of the four entry keys more than once; anything
// else -> dropped. Any other text gives an empty list. A root that repeats
// "project_history" keeps the last one, as for every other repeated key outside entries.
std::vector<ProjectHistoryEntry> parse_legacy_project_history(std::string_view json_text,
                                                              std::string_view seen);

}  // namespace vesk
