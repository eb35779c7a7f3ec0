// Agent info records and their compact JSON form (info.json).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// Compact JSON, keys in declaration order, "last_project_name" left out when absent.
std::string to_compact_json(const TrackedAgentInfo& info);

// Reads a project history entry: all four keys required, texts, none given twice.
std::optional<ProjectHistoryEntry> parse_project_history_entry(const nlohmann::ordered_json& value);

}  // namespace vesk
