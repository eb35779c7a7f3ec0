/*
 * Both lock kinds go through one helper, so exclusive and shared holders meet on the same file in
 * the tracked directory and wait for the same scaled time. The result is either a held lock, owned
 * by the caller, or nullopt.
 */
#include "common/worktree_add_lock.h"

#include <chrono>
#include <utility>

#include "common/time_limit_factor.h"

namespace vesk {
namespace {

constexpr std::string_view LOCK_NAME = "worktree-add.lock";
// Several agents' first commands at once each add a worktree in a few tens of milliseconds.
constexpr std::chrono::seconds ADD_LOCK_WAIT{10};

std::optional<platform::FileLock> hold(const std::filesystem::path& tracked,
                                       platform::LockKind kind) {
  const auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(scaled_time_limit(ADD_LOCK_WAIT));
  auto lock = platform::FileLock::acquire_within(tracked / LOCK_NAME, wait, kind);
  // An error and an empty result both become nullopt, so a caller cannot tell a failed attempt
  // from a wait that ran out.
  if (!lock.ok() || !lock.value()) return std::nullopt;
  return std::move(*lock.value());
}

}  // namespace

std::optional<platform::FileLock> hold_worktree_add_lock(const std::filesystem::path& tracked) {
  return hold(tracked, platform::LockKind::Exclusive);
}

std::optional<platform::FileLock> hold_worktree_add_lock_shared(
    const std::filesystem::path& tracked) {
  return hold(tracked, platform::LockKind::Shared);
}

}  // namespace vesk
