// Process environment: read a variable as text, set and remove one.
//
// Not thread-safe with respect to other environment changes in the same process: callers
// that change the environment serialise those changes themselves.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "vesk/result.h"

namespace vesk::platform {

enum class EnvPresence { Absent, NotText, Text };

struct EnvValue {
  EnvPresence presence = EnvPresence::Absent;
  std::string text;  // meaningful only when presence == Text

  static EnvValue absent() { return {}; }
  static EnvValue not_text() { return {EnvPresence::NotText, {}}; }
  static EnvValue of(std::string value) { return {EnvPresence::Text, std::move(value)}; }

  bool is_text() const { return presence == EnvPresence::Text; }
  // Present, valid text and not empty.
  bool is_usable() const { return is_text() && !text.empty(); }
};

// Reads `name`. A value that is not valid UTF-8 reads as NotText.
EnvValue read_env(std::string_view name);

Result<void, std::error_code> set_env(std::string_view name, std::string_view value);
Result<void, std::error_code> remove_env(std::string_view name);

}  // namespace vesk::platform
