// The per-agent locks: file locks passed on to the git children of their holder, a per-thread
// count of nested holders so that code holding a lock can call operations that take it again,
// and the data home's shared command lock held while any of them is.
#include "vesk/agent_lock.h"

#include <map>
#include <mutex>
#include <utility>

#include "common/agent_lock_hold.h"
#include "common/git_locks.h"
#include "common/time_limit_factor.h"
#include "platform/file_lock.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Taking the shared command lock waits only for a command clearing the seed's locks.
constexpr std::chrono::milliseconds COMMAND_LOCK_WAIT{2000};

struct HeldLock {
  fs::path path;
  std::optional<platform::FileLock> lock;  // empty while let go
  int depth = 0;
};

// Keyed by the lock path, so a changed data home is a different lock. Per thread: another
// thread of this process must wait like any other process.
std::map<std::string, HeldLock>& locks_held_by_this_thread() {
  thread_local std::map<std::string, HeldLock> held;
  return held;
}

// The data home's command lock, held shared by this process while any of its threads holds
// an agent's lock. A killed command's children keep it, so the process that takes it
// exclusively knows that no command (or git of one) of any agent runs, and clears the seed's
// shared git locks before it shares it.
class CommandPresence {
 public:
  static CommandPresence& of_process() {
    static CommandPresence presence;
    return presence;
  }

  void enter() {
    const std::lock_guard guard(mutex_);
    if (holders_++ > 0) return;
    try {
      const fs::path path = command_lock_path();
      auto exclusive = platform::FileLock::try_acquire(path);
      if (exclusive.ok() && exclusive.value().has_value()) {
        clear_seed_git_locks(HomeLayout{data_home()}.seed());
        if (exclusive.value()->share().ok()) lock_ = std::move(*exclusive.value());
      }
      if (!lock_) {
        auto shared =
            platform::FileLock::acquire_within(path, COMMAND_LOCK_WAIT, platform::LockKind::Shared);
        if (shared.ok() && shared.value().has_value()) lock_ = std::move(*shared.value());
      }
      if (lock_) lock_->pass_to_children(/*every_thread=*/true);
    } catch (const DataHomeFatal&) {
      // No data home: the agent's own lock fails to say so.
    }
  }

  void leave() {
    const std::lock_guard guard(mutex_);
    if (--holders_ == 0) lock_.reset();
  }

 private:
  std::mutex mutex_;
  int holders_ = 0;
  std::optional<platform::FileLock> lock_;
};

// Takes the lock at `path` for this thread, or one more nesting of it.
Result<bool, std::error_code> hold(const fs::path& path, std::chrono::milliseconds limit) {
  std::string key = path_text_lossy(path);
  auto& held = locks_held_by_this_thread();
  if (auto found = held.find(key); found != held.end()) {
    if (!found->second.lock) {
      // Let go for a while; a nested holder takes it back.
      auto taken = platform::FileLock::acquire_within(
          path, std::chrono::duration_cast<std::chrono::milliseconds>(scaled_time_limit(limit)));
      if (!taken.ok()) return make_error(taken.error());
      if (!taken.value().has_value()) return false;
      found->second.lock = std::move(*taken.value());
      found->second.lock->pass_to_children();
    }
    ++found->second.depth;
    return true;
  }

  CommandPresence::of_process().enter();
  // The holder is running git commands, whose limits the environment's factor scales.
  auto taken = platform::FileLock::acquire_within(
      path, std::chrono::duration_cast<std::chrono::milliseconds>(scaled_time_limit(limit)));
  if (!taken.ok() || !taken.value().has_value()) {
    CommandPresence::of_process().leave();
    if (!taken.ok()) return make_error(taken.error());
    return false;
  }
  taken.value()->pass_to_children();
  held.emplace(std::move(key), HeldLock{path, std::move(*taken.value()), 1});
  return true;
}

void unhold(const std::string& key) {
  if (key.empty()) return;
  auto& held = locks_held_by_this_thread();
  if (auto found = held.find(key); found != held.end() && --found->second.depth == 0) {
    held.erase(found);
    CommandPresence::of_process().leave();
  }
}

bool held_now(const fs::path& path) {
  const auto& held = locks_held_by_this_thread();
  const auto found = held.find(path_text_lossy(path));
  return found != held.end() && found->second.lock.has_value();
}

}  // namespace

std::filesystem::path agent_lock_path(const AgentId& agent) {
  return HomeLayout{data_home()}.locks() / path_from_text(agent.text() + ".lock");
}

std::filesystem::path agent_sync_lock_path(const AgentId& agent) {
  // An id never holds a dot: no agent's own lock can have this name.
  return HomeLayout{data_home()}.locks() / path_from_text(agent.text() + ".sync.lock");
}

std::filesystem::path command_lock_path() {
  return HomeLayout{data_home()}.locks() / "commands.lock";
}

Result<std::optional<AgentLock>, std::error_code> AgentLock::acquire(
    const AgentId& agent, std::chrono::milliseconds limit) {
  const fs::path path = agent_lock_path(agent);
  auto held = hold(path, limit);
  if (!held.ok()) return make_error(held.error());
  if (!held.value()) return std::optional<AgentLock>();
  return std::optional<AgentLock>(AgentLock(path_text_lossy(path), agent));
}

AgentLock::AgentLock(AgentLock&& other) noexcept
    : key_(std::exchange(other.key_, {})), agent_(std::move(other.agent_)) {}

AgentLock& AgentLock::operator=(AgentLock&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, {});
    agent_ = std::move(other.agent_);
  }
  return *this;
}

AgentLock::~AgentLock() { release(); }

void AgentLock::release() {
  unhold(key_);
  key_.clear();
}

Result<std::optional<AgentSyncLock>, std::error_code> AgentSyncLock::acquire(
    const AgentId& agent, std::chrono::milliseconds limit) {
  const fs::path path = agent_sync_lock_path(agent);
  auto held = hold(path, limit);
  if (!held.ok()) return make_error(held.error());
  if (!held.value()) return std::optional<AgentSyncLock>();
  return std::optional<AgentSyncLock>(AgentSyncLock(path_text_lossy(path), agent));
}

AgentSyncLock::AgentSyncLock(AgentSyncLock&& other) noexcept
    : key_(std::exchange(other.key_, {})), agent_(std::move(other.agent_)) {}

AgentSyncLock& AgentSyncLock::operator=(AgentSyncLock&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, {});
    agent_ = std::move(other.agent_);
  }
  return *this;
}

AgentSyncLock::~AgentSyncLock() { release(); }

void AgentSyncLock::release() {
  unhold(key_);
  key_.clear();
}

CommandHold::CommandHold() { CommandPresence::of_process().enter(); }
CommandHold::~CommandHold() { CommandPresence::of_process().leave(); }

bool holds_agent_lock(const AgentId& agent) { return held_now(agent_lock_path(agent)); }

bool holds_agent_sync_lock(const AgentId& agent) { return held_now(agent_sync_lock_path(agent)); }

AgentLockLetGo::AgentLockLetGo(const AgentId& agent) : agent_(agent) {
  auto& held = locks_held_by_this_thread();
  const auto found = held.find(path_text_lossy(agent_lock_path(agent)));
  if (found == held.end() || !found->second.lock) return;
  found->second.lock.reset();
  let_go_ = true;
}

AgentLockLetGo::~AgentLockLetGo() { (void)take_back(); }

bool AgentLockLetGo::take_back(std::optional<std::chrono::milliseconds> limit) {
  if (!let_go_) return true;
  // One try: a nested holder that finds it let go takes it again itself.
  let_go_ = false;
  auto& held = locks_held_by_this_thread();
  const auto found = held.find(path_text_lossy(agent_lock_path(agent_)));
  // Every holder went away meanwhile: nothing to take back.
  if (found == held.end()) return true;
  auto taken = platform::FileLock::acquire_within(
      found->second.path, std::chrono::duration_cast<std::chrono::milliseconds>(
                              scaled_time_limit(limit.value_or(AGENT_LOCK_WAIT))));
  if (!taken.ok() || !taken.value().has_value()) return false;
  found->second.lock = std::move(*taken.value());
  found->second.lock->pass_to_children();
  return true;
}

}  // namespace vesk
