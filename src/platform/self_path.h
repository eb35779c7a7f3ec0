// The path of the running executable, so that the tool can start copies of itself.
#pragma once

#include <filesystem>
#include <system_error>

#include "vesk/result.h"

namespace vesk::platform {

// Absolute path of the executable file of this process, links resolved. Fails when the
// system cannot tell (for example /proc not mounted).
Result<std::filesystem::path, std::error_code> current_executable_path();

}  // namespace vesk::platform
