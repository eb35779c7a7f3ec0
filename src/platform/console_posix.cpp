// POSIX consoles need no set-up: the streams are bytes and argv is the system's own text.
#include "platform/console.h"

namespace vesk::platform {

std::vector<std::string> prepare_console(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace vesk::platform
