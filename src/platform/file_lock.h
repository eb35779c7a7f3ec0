// An advisory, exclusive lock on a file, held for the lifetime of a FileLock object.
//
// The lock belongs to the open file, not to the thread: two FileLock objects for the same
// path exclude each other also inside one process. It is released when the object goes
// away or the process ends, also when the process is killed. Children started while it is
// held do not inherit it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

#include "vesk/result.h"

namespace vesk::platform {

class FileLock {
 public:
  // Opens (creating when missing, with its parent directories) the file at `path` and takes
  // the lock without waiting. Gives nullopt when another holder has it, and an error when
  // the file cannot be created or locked for another reason.
  static Result<std::optional<FileLock>, std::error_code> try_acquire(
      const std::filesystem::path& path);

  // As try_acquire, but waits up to `limit` for another holder to let go, checking every few
  // milliseconds. Gives nullopt when the lock is still held when the limit has passed.
  static Result<std::optional<FileLock>, std::error_code> acquire_within(
      const std::filesystem::path& path, std::chrono::milliseconds limit);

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
