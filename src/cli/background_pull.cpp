// The detached background pull shared by sync-pull-async and hook-prompt.
#include "cli/background_pull.h"

#include <algorithm>
#include <chrono>

#include "cli/home_place.h"
#include "common/sync/pull_queue.h"
#include "platform/process.h"
#include "platform/self_path.h"
#include "vesk/agent_lock.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/sync.h"
#include "vesk/sync_batch.h"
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

// One fetch for all of them, then each agent's own steps (sync_batch.h).
void pull_agents(const std::vector<std::string>& agent_ids) {
  std::vector<std::string> here;
  for (const std::string& agent_id : agent_ids) {
    // Only `vesk worktree` makes agents: an id the host names that has no worktree here
    // (another machine's agent, a typo) is skipped.
    if (AgentId::from_text(agent_id) && agent_exists(agent_id)) here.push_back(agent_id);
  }
  if (here.empty()) return;
  // An agent busy with another sync or a commit is skipped: that command syncs it. The
  // outcomes are kept in the settings' failure bookkeeping and the sync log; nobody is
  // listening here.
  (void)sync_agents({here, /*push=*/false, BusyAgents::Skip});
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
  try {
    // One background pull at a time: another one running takes these ids from the queue.
    auto turn = BackgroundPullTurn::take(HomeLayout{data_home()});
    if (!turn) return;
    std::vector<std::string> ids = agent_ids;
    for (;;) {
      for (std::string& queued : turn->take_queued()) {
        if (std::find(ids.begin(), ids.end(), queued) == ids.end())
          ids.push_back(std::move(queued));
      }
      if (ids.empty()) {
        if (turn->hand_back()) continue;  // a prompt queued more meanwhile
        return;
      }
      if (!sync_gate_open()) return;
      pull_agents(ids);
      ids.clear();
    }
  } catch (const DataHomeFatal&) {
    return;  // no data home, no pulls; nobody to tell in the background
  }
}

Result<void, std::string> start_background_sync(const AgentId& agent) {
  return start_detached_self({"sync-pull-many", "--push", "--", agent.text()});
}

void sync_agents_after_commit(const std::vector<std::string>& agent_ids) {
  try {
    for (const std::string& agent_id : agent_ids) {
      const auto agent = AgentId::from_text(agent_id);
      if (!agent || !agent_exists(agent->text())) continue;
      auto lock = AgentLock::acquire(*agent);
      if (!lock.ok() || !lock.value().has_value()) continue;
      auto worktree = ensure_worktree(*lock.value());
      if (!worktree.ok()) continue;
      // Gated as after a commit; the outcome is kept in the settings' failure bookkeeping and
      // the sync log, as nobody is listening here.
      (void)sync_after_commit(agent_branch(agent->text()), worktree.value());
    }
  } catch (const DataHomeFatal&) {
    return;  // no data home, no sync; nobody to tell in the background
  }
}

}  // namespace vesk::cli
