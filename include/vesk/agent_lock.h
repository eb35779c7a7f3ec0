// The locks of an agent. The agent's lock serialises everything that touches the agent's
// worktree or branch: creating or reusing the worktree, payload commits, the update of a pull.
// The agent's sync lock serialises its syncs: a pull's fetch and scratch rebase and the push
// hold it, and let the agent's lock go meanwhile, so that a commit never waits for the
// network.
//
// Each lock is a file lock under "<data home>/locks/" ("<agent id>.lock", "<agent
// id>.sync.lock"), outside the worktree (a file inside it would be committed or stashed). It
// excludes other processes and other threads of this process, and is dropped by the system
// when its holder dies, also on kill -9 - but on POSIX not before the git commands it started
// have ended: every child a thread starts while it holds a lock holds it too. So a command
// that takes an agent's lock knows that no git of an earlier command of the agent still runs,
// and may clear what a killed one left. (On Windows no lock is passed on: a git that outlives
// a killed vesk there is not waited for.)
//
// While a thread holds any agent lock, this process holds the data home's shared command lock
// ("locks/commands.lock"), passed on to every child likewise; the first process to take it
// when nobody holds it clears the git lock files that killed commands left in the seed
// repository's shared places.
//
// Within one thread each lock is re-entrant: a nested acquire of a lock this thread already
// holds succeeds at once, and the lock is released when the outermost holder goes away.
// REQUIRES: a lock is released on the thread that acquired it (it lives in that thread's
// storage and goes at the latest when the thread ends). The sync lock is never waited for
// while the agent's lock is held (acquire it first): a pull holds the sync lock and waits
// for the agent's lock for its update.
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

// How long a command waits for another command of the same agent. The agent's lock is held
// for well under a second by a commit or a pull's update; this bound only ends a wait on a
// stuck peer.
inline constexpr std::chrono::seconds AGENT_LOCK_WAIT{30};

std::filesystem::path agent_lock_path(const AgentId& agent);
std::filesystem::path agent_sync_lock_path(const AgentId& agent);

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

// The agent's sync lock, with the same waiting and nesting as AgentLock.
class AgentSyncLock {
 public:
  static Result<std::optional<AgentSyncLock>, std::error_code> acquire(
      const AgentId& agent, std::chrono::milliseconds limit = AGENT_LOCK_WAIT);

  const AgentId& agent() const { return agent_; }

  AgentSyncLock(AgentSyncLock&& other) noexcept;
  AgentSyncLock& operator=(AgentSyncLock&& other) noexcept;
  AgentSyncLock(const AgentSyncLock&) = delete;
  AgentSyncLock& operator=(const AgentSyncLock&) = delete;
  ~AgentSyncLock();

 private:
  AgentSyncLock(std::string key, AgentId agent) : key_(std::move(key)), agent_(std::move(agent)) {}
  void release();

  std::string key_;
  AgentId agent_;
};

}  // namespace vesk
