// Owner-only modes with umask, chmod and access.
#include <sys/stat.h>
#include <unistd.h>

#include "base/errno_error.h"
#include "platform/file_mode.h"

namespace vesk::platform {

void restrict_new_file_modes() { ::umask(077); }

std::error_code make_owner_only(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno_error();
  if ((info.st_mode & 077) == 0) return {};
  // A directory meant for everyone (/tmp, with its sticky bit) or someone else's stays open.
  if ((info.st_mode & S_ISVTX) != 0 || info.st_uid != ::geteuid()) return {};
  if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return errno_error();
  return {};
}

std::optional<unsigned> access_by_others(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<unsigned>(info.st_mode & 077);
}

std::error_code directory_writable(const std::filesystem::path& dir) {
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return errno_error();
  return {};
}

}  // namespace vesk::platform
