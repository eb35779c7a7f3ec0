// POSIX whole-file reads and fsync'd writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"

namespace vesk::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes the descriptor when it goes out of scope; close() errors after a successful fsync
// cannot lose data, so they are not reported.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor file(open_retrying(path.c_str(), O_RDONLY));
  if (!file.valid()) return make_error(last_error());
  std::string contents;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(last_error());
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return contents;
}

Result<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                std::string_view contents, CreateMode mode) {
  const int flags = O_WRONLY | O_CREAT | (mode == CreateMode::CreateNew ? O_EXCL : O_TRUNC);
  FileDescriptor file(open_retrying(path.c_str(), flags, 0666));
  if (!file.valid()) return make_error(last_error());
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(file.get(), contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(last_error());
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) return make_error(last_error());
  return {};
}

Result<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                             std::string_view bytes) {
  FileDescriptor file(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666));
  if (!file.valid()) return make_error(last_error());
  ssize_t n;
  do {
    n = ::write(file.get(), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return make_error(last_error());
  // Writing the rest separately could put another process's line in between.
  if (static_cast<std::size_t>(n) != bytes.size()) {
    return make_error(std::make_error_code(std::errc::no_space_on_device));
  }
  return {};
}

void sync_directory(const std::filesystem::path& dir) {
  FileDescriptor handle(open_retrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (handle.valid()) (void)::fsync(handle.get());
}

std::uint64_t current_process_id() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace vesk::platform
