// POSIX consoles need no set-up: the streams are bytes and argv is the system's own text.
#include <unistd.h>

#include "platform/console.h"

namespace vesk::platform {

std::vector<std::string> prepare_console(int argc, char** argv) { return {argv, argv + argc}; }

bool is_terminal(StandardStream stream) {
  return isatty(stream == StandardStream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace vesk::platform
