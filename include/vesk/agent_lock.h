// One lock per agent, serialising everything that touches the agent's worktree: creating or
// reusing it, payload commits with their post-commit sync, and pulls.
//
// The lock is a file lock on "<data home>/locks/<agent id>.lock", outside the worktree (a
// file inside it would be committed or stashed). It excludes other processes and other
// threads of this process, and is dropped by the system when a holder dies, also on kill -9.
// Within one thread it is re-entrant: a nested acquire of an agent this thread already holds
// succeeds at once, and the lock is released when the outermost holder goes away.
// REQUIRES: an AgentLock is released on the thread that acquired it (the lock lives in that
// thread's storage and goes at the latest when the thread ends).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vesk/result.h"

namespace vesk {

// How long a command waits for another command of the same agent. A pull or a commit with
// its sync normally takes well under a second; this bound only ends a wait on a stuck peer.
inline constexpr std::chrono::seconds AGENT_LOCK_WAIT{30};

std::filesystem::path agent_lock_path(std::string_view agent_id);

class AgentLock {
 public:
  // Waits up to `limit`. nullopt when another holder still has the lock; an error when the
  // lock file cannot be created. REQUIRES: is_valid_id(agent_id).
  static Result<std::optional<AgentLock>, std::error_code> acquire(
      std::string_view agent_id, std::chrono::milliseconds limit = AGENT_LOCK_WAIT);

  AgentLock(AgentLock&& other) noexcept;
  AgentLock& operator=(AgentLock&& other) noexcept;
  AgentLock(const AgentLock&) = delete;
  AgentLock& operator=(const AgentLock&) = delete;
  ~AgentLock();

 private:
  explicit AgentLock(std::string key) : key_(std::move(key)) {}
  void release();

  std::string key_;  // the lock path as text; empty once moved from
};

}  // namespace vesk
