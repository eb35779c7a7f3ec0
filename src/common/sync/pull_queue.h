// One background pull at a time per data home. A prompt that comes while a background pull
// runs does not start another: it leaves the agents it names in a queue, and the running pull
// goes round once more for them before it ends.
//
// The order of steps makes it safe without a lock on the queue: a prompt queues its ids and
// only then looks for a running pull; the running pull lets go of its lock and only then
// looks at the queue once more. Either the prompt sees the pull still running, and the pull
// then sees the prompt's ids, or it sees none running and starts one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "vesk/agent_id.h"
#include "vesk/data_home.h"

namespace vesk {

// Queues the ids for the background pull (one append, whole lines). True when no background
// pull is running, so the caller starts one; false when one runs and will take them.
bool queue_background_pull(const HomeLayout& home, const std::vector<AgentId>& agents);

// The running background pull's hold on the data home.
class BackgroundPullTurn {
 public:
  // The hold, or nullopt when another background pull has it.
  static std::optional<BackgroundPullTurn> take(const HomeLayout& home);

  // The ids queued so far, taken out of the queue (valid ids, each once, in queued order).
  std::vector<std::string> take_queued();

  // Lets go of the hold; true when ids were queued meanwhile and the hold could be taken
  // again, so the caller goes round once more.
  bool hand_back();

 private:
  BackgroundPullTurn(HomeLayout home, platform::FileLock lock)
      : home_(std::move(home)), lock_(std::move(lock)) {}
  HomeLayout home_;
  std::optional<platform::FileLock> lock_;
};

}  // namespace vesk
