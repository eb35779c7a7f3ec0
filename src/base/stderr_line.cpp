// The one writer of the library's stderr lines.
#include "base/stderr_line.h"

#include <cstdio>
#include <string>

#include "base/shown_text.h"

namespace vesk {

void write_stderr_line(std::string_view text) {
  // The lines carry paths and git's messages: no credential and no control character of
  // theirs reaches the terminal.
  const std::string shown = shown_text(text, LineBreaks::Keep);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vesk
