// The detached background pull shared by sync-pull-async and hook-prompt.
#include "cli/background_pull.h"

#include "common/sync.h"
#include "common/veskery.h"
#include "platform/process.h"
#include "platform/self_path.h"

namespace vesk::cli {

bool pull_gate_open() {
  const SyncSettings settings = load_sync_settings();
  if (settings.state != SyncState::Enabled) return false;
  return !retry_pending(settings, now_timestamp());
}

Result<void, std::string> start_background_pull(std::string_view agent_id) {
  auto self = platform::current_executable_path();
  if (!self.ok()) {
    return make_error("cannot locate the vesk executable: " + self.error().message());
  }
  platform::ProcessSpec command;
  command.program = self.value().string();
  // Its stderr is the null device already; --quiet also keeps the pull from composing the
  // reasons it did nothing, which nobody would read.
  command.args = {"sync-pull", "--quiet", "--agent", std::string(agent_id)};
  auto started = platform::spawn_detached(command);
  if (!started.ok())
    return make_error("cannot start background pull: " + started.error().describe());
  return {};
}

}  // namespace vesk::cli
