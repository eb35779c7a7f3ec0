// What FileLock does the same on every platform: ownership, and the waiting form, made of
// repeated non-blocking tries, so that the wait is bounded and never depends on a signal
// interrupting a blocking call.
#include "platform/file_lock.h"

#include <algorithm>
#include <thread>

namespace vesk::platform {

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

Result<std::optional<FileLock>, std::error_code> FileLock::acquire_within(
    const std::filesystem::path& path, std::chrono::milliseconds limit, LockKind kind) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  std::chrono::milliseconds pause{2};
  for (;;) {
    auto lock = try_acquire(path, kind);
    if (!lock.ok() || lock.value().has_value()) return lock;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return lock;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    std::this_thread::sleep_for(std::min({pause, left}));
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

}  // namespace vesk::platform
