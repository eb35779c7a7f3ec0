// An advisory lock on a file, exclusive or shared, held for the lifetime of a FileLock object.
//
// The lock belongs to the open file, not to the thread: two FileLock objects for the same
// path exclude each other also inside one process. It is released when the object goes
// away or the process ends, also when the process is killed. Children started while it is
// held do not inherit it, unless pass_to_children says they do.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "vesk/result.h"

namespace vesk::platform {

// An exclusive lock excludes every other holder; shared locks exclude only exclusive ones.
enum class LockKind { Exclusive, Shared };

class FileLock {
 public:
  // Opens (creating when missing, with its parent directories) the file at `path` and takes
  // the lock without waiting. Gives nullopt when another holder has it, and an error when
  // the file cannot be created or locked for another reason.
  static Result<std::optional<FileLock>, std::error_code> try_acquire(
      const std::filesystem::path& path, LockKind kind = LockKind::Exclusive);

  // As try_acquire, but waits up to `limit` for another holder to let go, checking every few
  // milliseconds. Gives nullopt when the lock is still held when the limit has passed.
  static Result<std::optional<FileLock>, std::error_code> acquire_within(
      const std::filesystem::path& path, std::chrono::milliseconds limit,
      LockKind kind = LockKind::Exclusive);

  // Turns the exclusive lock held into a shared one. Not in one step: for a moment nobody
  // holds it, and another holder may take it exclusively then; the object then holds no lock
  // and the call fails with errc::resource_unavailable_try_again.
  Result<void, std::error_code> share();

  // From now on, while this object holds the lock, the children that this thread (or, with
  // `every_thread`, any thread) starts through the process facility hold it too, and so does
  // what they start unless it closes the handle: the lock is free again only once this object
  // and every one of them are gone. A process killed while its children run thus leaves its
  // lock held until the last of them has ended. On Windows nothing is passed on (a lock there
  // belongs to the process that took it).
  void pass_to_children(bool every_thread = false);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(long long handle) : handle_(handle) {}
  void release();

  long long handle_ = -1;  // the system's handle of the open file; -1 when none
};

}  // namespace vesk::platform
