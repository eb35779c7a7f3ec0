// The one writer of the library's stderr lines.
#include "base/stderr_line.h"

#include <cstdio>

namespace vesk {

void write_stderr_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vesk
