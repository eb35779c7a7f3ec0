// File metadata on POSIX from one stat(2) or lstat(2): kind, size and time come from the one
// call, so a look at a file costs one system call, not one per field.
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_info.h"

namespace vesk::platform {
namespace fs = std::filesystem;

namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::Symlink;
  return FileKind::Other;
}

std::chrono::system_clock::time_point modified_time(const struct stat& info) {
  using std::chrono::duration_cast;
  return std::chrono::system_clock::time_point(duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

}  // namespace

Result<FileInfo, std::error_code> file_info(const fs::path& path, LinkMode mode) {
  struct stat status {};
  const int failed =
      mode == LinkMode::Follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  if (failed != 0) return make_error(std::error_code(errno, std::generic_category()));

  FileInfo info;
  info.kind = kind_of(status.st_mode);
  if (info.kind == FileKind::Regular) info.size = static_cast<std::uintmax_t>(status.st_size);
  // A link's own time is not needed anywhere.
  if (info.kind != FileKind::Symlink) info.modified = modified_time(status);
  return info;
}

bool path_exists(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace vesk::platform
