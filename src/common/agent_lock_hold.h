// The agent's lock let go for the steps that touch neither its worktree nor its branch (a
// fetch, the scratch rebase, a push), and taken back for those that do, so that a commit of
// the agent waits at most for a pull's update, never for the network.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "vesk/agent_id.h"

namespace vesk {

// Whether this thread holds the agent's lock now (acquired, and not let go), and its sync lock.
bool holds_agent_lock(const AgentId& agent);
bool holds_agent_sync_lock(const AgentId& agent);

// Lets go of the agent's lock for as long as the object lives, for every holder of it on this
// thread; nothing when this thread does not hold it. take_back() tries once to take it again,
// waiting up to `limit` (AGENT_LOCK_WAIT when absent), and is false only when it was let go
// and not had again; the destructor takes it back, if no take_back() was tried.
class AgentLockLetGo {
 public:
  explicit AgentLockLetGo(const AgentId& agent);
  ~AgentLockLetGo();
  AgentLockLetGo(const AgentLockLetGo&) = delete;
  AgentLockLetGo& operator=(const AgentLockLetGo&) = delete;

  bool take_back(std::optional<std::chrono::milliseconds> limit = std::nullopt);

 private:
  AgentId agent_;
  bool let_go_ = false;
};

// The path of the data home's shared command lock (see agent_lock.h).
std::filesystem::path command_lock_path();

// Holds the data home's command lock for this process while it lives, as holding an agent's
// lock does: for the steps that write the seed's shared places outside any agent's lock.
class CommandHold {
 public:
  CommandHold();
  ~CommandHold();
  CommandHold(const CommandHold&) = delete;
  CommandHold& operator=(const CommandHold&) = delete;
};

}  // namespace vesk
