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

void pull_one_agent(const AgentId& agent) {
  // Only `vesk worktree` makes agents: an id the host names that has no worktree here
  // (another machine's agent, a typo) is skipped.
  if (!agent_exists(agent.text())) return;
  auto lock = AgentLock::acquire(agent, std::chrono::milliseconds{0});
  if (!lock.ok() || !lock.value().has_value()) return;
  auto worktree = ensure_worktree(*lock.value());
  if (!worktree.ok()) return;
  // The outcome is kept in the sync settings' failure bookkeeping; nobody is listening here.
  (void)sync_pull(agent_branch(agent.text()), worktree.value());
}

}  // namespace

Result<void, std::string> start_background_pull(const AgentId& agent) {
  // Its stderr is the null device already; --quiet also keeps the pull from composing the
  // reasons it did nothing, which nobody would read.
  return start_detached_self({"sync-pull", "--quiet", "--agent", agent.text()});
}

Result<void, std::string> start_background_pulls(const std::vector<AgentId>& agents) {
  std::vector<std::string> args = {"sync-pull-many", "--"};
  for (const AgentId& agent : agents) args.push_back(agent.text());
  return start_detached_self(std::move(args));
}

void pull_agents_in_turn(const std::vector<std::string>& agent_ids) {
  for (const std::string& agent_id : agent_ids) {
    const auto agent = AgentId::from_text(agent_id);
    if (!agent) continue;
    try {
      if (!sync_gate_open()) return;
      pull_one_agent(*agent);
    } catch (const DataHomeFatal&) {
      return;  // no data home, no pulls; nobody to tell in the background
    }
  }
}

}  // namespace vesk::cli
