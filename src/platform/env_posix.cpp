// POSIX environment access.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/errno_error.h"
#include "base/text.h"
#include "platform/env.h"

namespace vesk::platform {

EnvValue read_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return EnvValue::absent();
  // getenv returns a pointer that a later setenv or unsetenv may invalidate, so the value is
  // copied at once.
  std::string text(value);
  if (!is_valid_utf8(text)) return EnvValue::not_text();
  return EnvValue::of(std::move(text));
}

Result<void, std::error_code> set_env(std::string_view name, std::string_view value) {
  // The final 1 makes setenv replace an existing value; with 0 it would report success and change
  // nothing.
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return make_error(errno_error());
  }
  return {};
}

Result<void, std::error_code> remove_env(std::string_view name) {
  // unsetenv also returns 0 for an absent name.
  if (::unsetenv(std::string(name).c_str()) != 0) {
    return make_error(errno_error());
  }
  return {};
}

}  // namespace vesk::platform
