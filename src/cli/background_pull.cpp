// The detached background pull shared by sync-pull-async and hook-prompt.
#include "cli/background_pull.h"

#include <chrono>

#include "cli/home_place.h"
#include "platform/process.h"
#include "platform/self_path.h"
#include "vesk/agent_lock.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/sync.h"
#include "vesk/sync_pull_push.h"
#include "vesk/tracked/worktree.h"

namespace vesk::cli {
namespace {

Result<void, std::string> start_detached_self(std::vector<std::string> args) {
  auto self = platform::current_executable_path();
  if (!self.ok()) {
    return make_error("cannot locate the vesk executable: " + self.error().message());
  }
  const auto program = path_text(self.value());
  if (!program) {
    return make_error("cannot start background pull: the path of the vesk executable, " +
                      path_text_lossy(self.value()) + ", is not text");
  }
  platform::ProcessCommand command;
  command.program = *program;
  command.args = std::move(args);
  auto started = platform::spawn_detached(command);
  if (!started.ok())
    return make_error("cannot start background pull: " + started.error().describe());
  return {};
}

void pull_one_agent(const std::string& agent_id) {
  // Only `vesk worktree` makes agents: an id the host names that has no worktree here
  // (another machine's agent, a typo) is skipped.
  if (!agent_exists(agent_id)) return;
  const auto agent = AgentId::from_text(agent_id);
  if (!agent) return;
  auto lock = AgentLock::acquire(*agent, std::chrono::milliseconds{0});
  if (!lock.ok() || !lock.value().has_value()) return;
  auto worktree = ensure_worktree(*lock.value());
  if (!worktree.ok()) return;
  // The outcome is kept in the sync settings' failure bookkeeping; nobody is listening here.
  (void)sync_pull(agent_branch(agent_id), worktree.value());
}

}  // namespace

Result<void, std::string> start_background_pull(std::string_view agent_id) {
  // Its stderr is the null device already; --quiet also keeps the pull from composing the
  // reasons it did nothing, which nobody would read.
  return start_detached_self({"sync-pull", "--quiet", "--agent", std::string(agent_id)});
}

Result<void, std::string> start_background_pulls(const std::vector<std::string>& agent_ids) {
  std::vector<std::string> args = {"sync-pull-many", "--"};
  args.insert(args.end(), agent_ids.begin(), agent_ids.end());
  return start_detached_self(std::move(args));
}

void pull_agents_in_turn(const std::vector<std::string>& agent_ids) {
  for (const std::string& agent_id : agent_ids) {
    if (!is_valid_id(agent_id)) continue;
    try {
      if (!sync_gate_open()) return;
      pull_one_agent(agent_id);
    } catch (const DataHomeFatal&) {
      return;  // no data home, no pulls; nobody to tell in the background
    }
  }
}

}  // namespace vesk::cli
