// The per-agent lock: a file lock, plus a per-thread count of nested holders so that code
// holding an agent's lock can call operations that take it again.
#include "vesk/agent_lock.h"

#include <map>
#include <utility>

#include "common/time_limit_factor.h"
#include "platform/file_lock.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

struct HeldLock {
  platform::FileLock lock;
  int depth = 0;
};

// Keyed by the lock path, so a changed data home is a different lock. Per thread: another
// thread of this process must wait like any other process.
std::map<std::string, HeldLock>& locks_held_by_this_thread() {
  thread_local std::map<std::string, HeldLock> held;
  return held;
}

}  // namespace

std::filesystem::path agent_lock_path(const AgentId& agent) {
  return HomeLayout{data_home()}.locks() / path_from_text(agent.text() + ".lock");
}

Result<std::optional<AgentLock>, std::error_code> AgentLock::acquire(
    const AgentId& agent, std::chrono::milliseconds limit) {
  const std::filesystem::path path = agent_lock_path(agent);
  std::string key = path_text_lossy(path);
  auto& held = locks_held_by_this_thread();
  if (auto found = held.find(key); found != held.end()) {
    ++found->second.depth;
    return std::optional<AgentLock>(AgentLock(std::move(key), agent));
  }

  // The holder is running git commands, whose limits the environment's factor scales.
  auto taken = platform::FileLock::acquire_within(
      path, std::chrono::duration_cast<std::chrono::milliseconds>(scaled_time_limit(limit)));
  if (!taken.ok()) return make_error(taken.error());
  if (!taken.value().has_value()) return std::optional<AgentLock>();
  held.emplace(key, HeldLock{std::move(*taken.value()), 1});
  return std::optional<AgentLock>(AgentLock(std::move(key), agent));
}

AgentLock::AgentLock(AgentLock&& other) noexcept
    : key_(std::exchange(other.key_, {})), agent_(other.agent_) {}

AgentLock& AgentLock::operator=(AgentLock&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, {});
    agent_ = other.agent_;
  }
  return *this;
}

AgentLock::~AgentLock() { release(); }

void AgentLock::release() {
  if (key_.empty()) return;
  auto& held = locks_held_by_this_thread();
  if (auto found = held.find(key_); found != held.end() && --found->second.depth == 0) {
    held.erase(found);
  }
  key_.clear();
}

}  // namespace vesk
