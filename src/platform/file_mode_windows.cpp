// The data home sits in the user's profile, which other users cannot open: nothing to do.
#include "platform/file_mode.h"

namespace vesk::platform {

void restrict_new_file_modes() {}

std::error_code make_owner_only(const std::filesystem::path&) { return {}; }

std::optional<unsigned> access_by_others(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  return 0u;
}

std::error_code directory_writable(const std::filesystem::path& dir) {
  // The read-only attribute of a directory does not stop writes into it on Windows; a
  // missing directory is what can be told without trying.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

}  // namespace vesk::platform
