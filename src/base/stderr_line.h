// Telling the user something on stderr: the library's warnings and notes all go through here.
#pragma once

#include <string_view>

namespace vesk {

// Writes `text` (its line feed included), through shown_text, to stderr in one write call, so that
// it is never interleaved with other output, and flushes. Errors are ignored: there is nowhere else
// to tell.
void write_stderr_line(std::string_view text);

}  // namespace vesk
