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

#include "vesk/agent_id.h"
#include "vesk/result.h"

namespace vesk {

// How long a command waits for another command of the same agent. A pull or a commit with
// its sync normally takes well under a second; this bound only ends a wait on a stuck peer.
inline constexpr std::chrono::seconds AGENT_LOCK_WAIT{30};

std::filesystem::path agent_lock_path(const AgentId& agent);

class AgentLock {
 public:
  // Waits up to `limit`. nullopt when another holder still has the lock; an error when the
  // lock file cannot be created.
  static Result<std::optional<AgentLock>, std::error_code> acquire(
      const AgentId& agent, std::chrono::milliseconds limit = AGENT_LOCK_WAIT);

  // The agent whose lock this is: steps that need the lock held take the AgentLock itself
  // and find the agent here, rather than taking the lock again.
  const AgentId& agent() const { return agent_; }

  AgentLock(AgentLock&& other) noexcept;
  AgentLock& operator=(AgentLock&& other) noexcept;
  AgentLock(const AgentLock&) = delete;
  AgentLock& operator=(const AgentLock&) = delete;
  ~AgentLock();

 private:
  AgentLock(std::string key, AgentId agent) : key_(std::move(key)), agent_(std::move(agent)) {}
  void release();

  std::string key_;  // the lock path as text; empty once moved from
  AgentId agent_;
};

}  // namespace vesk
