// Creating an agent's info.json, once, from what its older info file says.
#include "common/tracked/agent_info.h"

#include <chrono>
#include <optional>
#include <string>

#include "common/types.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "vesk/atomic_file.h"
#include "vesk/data_home.h"
#include "vesk/stamp.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

// The older file's modification time, fraction dropped; the current time when unreadable.
std::string start_time_of(const fs::path& legacy_file) {
  const auto info = platform::file_info(legacy_file, platform::LinkMode::Follow);
  if (!info.ok() || !info.value().modified) return now_timestamp();
  // floor, not a cast: a cast would round times before 1970 up.
  return format_timestamp(std::chrono::floor<std::chrono::seconds>(*info.value().modified));
}

// The whole file; "{}" (an empty object) when it cannot be read. Anything but a regular file
// (a FIFO would block) counts as unreadable.
std::string read_or_empty_object(const fs::path& file) {
  auto contents = platform::read_whole_file(file);
  if (!contents.ok()) return "{}";
  return std::move(contents).value();
}

}  // namespace

bool seed_agent_info(std::string_view agent_id) {
  // The id becomes a path element; anything else could point outside the agent's worktree.
  if (!is_valid_id(agent_id)) return false;
  const fs::path target = agent_info_path(agent_id);
  if (platform::path_exists(target)) return false;

  const fs::path legacy_file = legacy_agent_info_path(agent_id);
  const std::string started = start_time_of(legacy_file);

  TrackedAgentInfo info;
  info.agent_id = std::string(agent_id);
  info.last_started = started;
  info.project_history = parse_legacy_project_history(read_or_empty_object(legacy_file), started);
  if (!info.project_history.empty()) info.last_project_name = info.project_history.front().name;
  info.last_machine_name = machine_name();
  info.machine_history.push_back(MachineHistoryEntry{info.last_machine_name, started, started});

  return write_atomic(target, to_compact_json(info)).ok();
}

}  // namespace vesk
