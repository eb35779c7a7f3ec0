// POSIX whole-file reads, fsync'd writes and permission bits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/errno_error.h"
#include "platform/file_io.h"
#include "platform/unique_fd_posix.h"

namespace vesk::platform {
namespace {

// Descriptors are opened through open_retrying, which adds close-on-exec and repeats a call that a
// signal interrupted, and are held by a UniqueFd, so the early error returns need no close of
// their own. Both reads share one loop, as read_whole_file is read_file_head with the largest
// limit. A durable replacement takes three calls in order: write_file_synced on a temporary file,
// replace_file, then sync_directory, because the rename is not synced by itself.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<std::string, std::error_code> read_file_head(const std::filesystem::path& path,
                                                    std::size_t limit) {
  // O_NONBLOCK keeps open() from waiting for a FIFO's writer; the kind is then checked on
  // the descriptor itself, so nothing can swap the file in between.
  UniqueFd file(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return make_error(errno_error());
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return make_error(errno_error());
  if (S_ISDIR(info.st_mode)) return make_error(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(info.st_mode)) return make_error(std::make_error_code(std::errc::not_supported));

  std::string contents;
  char buffer[64 * 1024];
  while (contents.size() < limit) {
    // Never asks for more than is left below `limit`: with a limit of 102404 and full reads, the
    // calls ask for 65536 and then 36868 bytes.
    const std::size_t wanted = std::min(sizeof buffer, limit - contents.size());
    const ssize_t n = ::read(file.get(), buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_error());
    }
    // Zero means end of file. The size from fstat is not used, so a file that grows or shrinks
    // meanwhile is read up to wherever its end is by then.
    if (n == 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return contents;
}

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  return read_file_head(path, std::numeric_limits<std::size_t>::max());
}

Result<std::filesystem::perms, std::error_code> file_permissions(
    const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return make_error(errno_error());
  // The mask drops the file type and keeps the setuid, setgid and sticky bits: a mode of 0100640
  // gives 0640.
  return static_cast<std::filesystem::perms>(info.st_mode & 07777);
}

Result<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                std::string_view contents, CreateMode mode,
                                                std::optional<std::filesystem::perms> permissions) {
  // O_NOFOLLOW: a link in the file's place is never written through (the write fails).
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | (mode == CreateMode::CreateNew ? O_EXCL : O_TRUNC);
  // Owner-only until fchmod says otherwise, so the file is never wider open than asked.
  UniqueFd file(open_retrying(path.c_str(), flags, permissions ? 0600 : 0666));
  if (!file.valid()) return make_error(errno_error());
  if (permissions) {
    const auto mode_bits = static_cast<mode_t>(static_cast<unsigned>(*permissions) & 07777);
    int rc;
    do {
      rc = ::fchmod(file.get(), mode_bits);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return make_error(errno_error());
  }
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(file.get(), contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_error());
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) return make_error(errno_error());
  return {};
}

Result<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                             std::string_view bytes) {
  UniqueFd file(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600));
  if (!file.valid()) return make_error(errno_error());
  ssize_t n;
  do {
    n = ::write(file.get(), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return make_error(errno_error());
  // Writing the rest separately could put another process's line in between; the part that
  // went in (a full disk takes what fits) comes out again, unless another writer has appended
  // behind it meanwhile.
  if (static_cast<std::size_t>(n) != bytes.size()) {
    const off_t end = ::lseek(file.get(), 0, SEEK_CUR);
    struct stat info;
    if (end >= n && ::fstat(file.get(), &info) == 0 && info.st_size == end) {
      while (::ftruncate(file.get(), end - n) != 0 && errno == EINTR) {
      }
    }
    return make_error(std::make_error_code(std::errc::no_space_on_device));
  }
  return {};
}

Result<void, std::error_code> replace_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
  std::error_code ec;
  // A rename cannot cross file systems, so `from` has to be on the same one as `to`.
  std::filesystem::rename(from, to, ec);
  if (ec) return make_error(ec);
  return {};
}

void sync_directory(const std::filesystem::path& dir) {
  // The parent path of a bare file name is empty and stands for the current directory.
  UniqueFd handle(open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (handle.valid()) (void)::fsync(handle.get());
}

std::error_code remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return ec;
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace vesk::platform
