// Windows environment access through the Win32 wide-character calls only: the C runtime's
// copy reads ANSI text and drops a variable set to "", so it is never used.
#include "platform/env.h"
#include "platform/windows_text.h"

namespace vesk::platform {
namespace {

bool valid_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos;
}

}  // namespace

EnvValue read_env(std::string_view name) {
  if (!valid_name(name)) return EnvValue::absent();
  const std::wstring wide_name = to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero is both "missing" and "empty"; only the error tells them apart.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return EnvValue::absent();
      return EnvValue::of("");
    }
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);  // the size asked for includes the terminator
  }
  auto text = to_utf8(value);
  if (!text) return EnvValue::not_text();
  return EnvValue::of(std::move(*text));
}

Result<void, std::error_code> set_env(std::string_view name, std::string_view value) {
  if (!valid_name(name)) return make_error(std::make_error_code(std::errc::invalid_argument));
  if (!::SetEnvironmentVariableW(to_wide(name).c_str(), to_wide(value).c_str())) {
    return make_error(last_windows_error());
  }
  return {};
}

Result<void, std::error_code> remove_env(std::string_view name) {
  if (!valid_name(name)) return make_error(std::make_error_code(std::errc::invalid_argument));
  if (!::SetEnvironmentVariableW(to_wide(name).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return make_error(last_windows_error());
  }
  return {};
}

}  // namespace vesk::platform
