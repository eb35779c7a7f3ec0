// The running executable's path on POSIX systems with /proc (Linux).
#include "platform/self_path.h"

namespace vesk::platform {

Result<std::filesystem::path, std::error_code> current_executable_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error(ec);
  return path;
}

}  // namespace vesk::platform
