// FileLock on POSIX: flock(2) on a descriptor opened close-on-exec.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/errno_error.h"
#include "platform/file_lock.h"
#include "platform/inherited_handles.h"
#include "platform/unique_fd_posix.h"

namespace vesk::platform {

Result<std::optional<FileLock>, std::error_code> FileLock::try_acquire(
    const std::filesystem::path& path, LockKind kind) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);

  int fd;
  do {
    // A link in the lock's place is not followed: another user's file is never locked for us.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return make_error(errno_error());
  UniqueFd file(fd);

  int rc;
  do {
    rc = ::flock(file.get(), (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return std::optional<FileLock>(FileLock(file.release()));
  if (errno == EWOULDBLOCK) return std::optional<FileLock>();
  return make_error(errno_error());
}

Result<void, std::error_code> FileLock::share() {
  if (handle_ < 0) return make_error(std::make_error_code(std::errc::bad_file_descriptor));
  int rc;
  do {
    rc = ::flock(static_cast<int>(handle_), LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};
  const std::error_code error =
      errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again)
                           : errno_error();
  release();
  return make_error(error);
}

void FileLock::pass_to_children(bool every_thread) {
  if (handle_ >= 0) add_inherited_handle(handle_, every_thread);
}

void FileLock::release() {
  // Closing the last descriptor of the open file drops the flock (children that inherited
  // it keep it until they end).
  if (handle_ >= 0) {
    remove_inherited_handle(handle_);
    ::close(static_cast<int>(handle_));
  }
  handle_ = -1;
}

}  // namespace vesk::platform
