// The rules behind default_data_home(), one per platform, as pure functions of the
// environment variables they read, so that both can be tested on every platform. Kept out of the
// public header because they take the platform layer's EnvValue.
#pragma once

#include <string>

#include "platform/env.h"

namespace vesk {

// Windows rule, as a pure function of LOCALAPPDATA and USERPROFILE (paths as text with
// backslashes). Throws DataHomeFatal("LOCALAPPDATA or USERPROFILE must be set on Windows: ...").
std::string windows_default_data_home(const platform::EnvValue& local_app_data,
                                      const platform::EnvValue& user_profile);

// POSIX rule, on text with forward slashes: $XDG_DATA_HOME/zem when set and absolute, else
// $HOME/.local/share/zem. Throws DataHomeFatal when neither can be had.
std::string posix_default_data_home(const platform::EnvValue& xdg_data_home,
                                    const platform::EnvValue& home);

}  // namespace vesk
