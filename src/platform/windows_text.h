// Conversions between the UTF-8 text the project uses and the UTF-16 text of the Win32
// wide-character calls, and the translation of Win32 error numbers. Windows-only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vesk::platform {

// UTF-8 to UTF-16. A byte that is not part of valid UTF-8 becomes an unpaired surrogate,
// so that it survives a round trip through Windows as text that is not valid.
std::wstring to_wide(std::string_view text);

// UTF-16 to UTF-8; nullopt for text that is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> to_utf8(std::wstring_view text);

// The program's arguments, the program name first, as the C runtime splits the wide command
// line. Not through CommandLineToArgvW: loading the shell library it lives in costs a large
// part of every process start under Wine.
std::vector<std::wstring> wide_arguments();

// A Win32 error as an error_code. The common ones map to the portable conditions (and
// their messages) the rest of the project compares against; others keep their number.
std::error_code windows_error(DWORD error);
inline std::error_code last_windows_error() { return windows_error(::GetLastError()); }

// A HANDLE closed when it goes away.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace vesk::platform
