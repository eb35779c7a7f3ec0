// Where the data home is when ZEM_HOME does not say: the platform's rule applied to the
// environment variables it reads.
#include "common/default_data_home.h"

#include <string>
#include <string_view>

#include "vesk/data_home.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

// Windows path join on text: no separator after an existing one, after nothing, or after a
// bare drive ("C:" + "x" is the drive-relative "C:x").
std::string windows_join(std::string base, std::string_view element) {
  const bool bare_drive = base.size() == 2 && base[1] == ':';
  if (!base.empty() && base.back() != '\\' && base.back() != '/' && !bare_drive) base += '\\';
  base += element;
  return base;
}

// POSIX path join on text: no separator after an existing one.
std::string posix_join(std::string base, std::string_view element) {
  if (!base.ends_with('/')) base += '/';
  base += element;
  return base;
}

std::string_view variable_problem(const platform::EnvValue& value) {
  switch (value.presence) {
    case platform::EnvPresence::Absent:
      return "is missing";
    case platform::EnvPresence::NotText:
      return "is not valid text";
    case platform::EnvPresence::Text:
      break;
  }
  return "is empty";
}

}  // namespace

fs::path default_data_home() {
#ifdef _WIN32
  return path_from_text(windows_default_data_home(platform::read_env("LOCALAPPDATA"),
                                                  platform::read_env("USERPROFILE")));
#else
  return path_from_text(
      posix_default_data_home(platform::read_env("XDG_DATA_HOME"), platform::read_env("HOME")));
#endif
}

std::string windows_default_data_home(const platform::EnvValue& local_app_data,
                                      const platform::EnvValue& user_profile) {
  if (local_app_data.is_usable()) return windows_join(local_app_data.text, "zem");
  // An empty USERPROFILE is accepted and gives the relative AppData\Local\zem.
  if (!user_profile.is_text()) {
    throw DataHomeFatal("LOCALAPPDATA or USERPROFILE must be set on Windows: USERPROFILE " +
                        std::string(variable_problem(user_profile)));
  }
  return windows_join(windows_join(windows_join(user_profile.text, "AppData"), "Local"), "zem");
}

std::string posix_default_data_home(const platform::EnvValue& xdg_data_home,
                                    const platform::EnvValue& home) {
  // The XDG rules say a relative XDG_DATA_HOME is invalid and must be ignored.
  if (xdg_data_home.is_usable() && xdg_data_home.text.starts_with('/')) {
    return posix_join(xdg_data_home.text, "zem");
  }
  if (home.is_usable()) return posix_join(home.text, ".local/share/zem");
  throw DataHomeFatal("XDG_DATA_HOME or HOME must be set: HOME " +
                      std::string(variable_problem(home)));
}

}  // namespace vesk
