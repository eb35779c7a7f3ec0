// The running executable's path on Windows, asked with a growing buffer: the call cuts a
// long path short without saying how long it is.
#include <string_view>

#include "platform/self_path.h"
#include "platform/windows_text.h"

namespace vesk::platform {

Result<std::filesystem::path, std::error_code> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return make_error(last_windows_error());
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring_view(buffer.data(), length));
    }
    if (buffer.size() >= 32768) {
      return make_error(std::make_error_code(std::errc::filename_too_long));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vesk::platform
