// Terminal colour, decided once per stream by the environment and the stream itself.
#include "cli/colour.h"

#include "cli/shown_output.h"
#include "platform/env.h"

namespace vesk::cli {

bool colour_allowed(platform::StandardStream stream) {
  // NO_COLOR is asked first, so it turns colour off even on a real terminal.
  if (platform::read_env("NO_COLOR").is_usable()) return false;
  const platform::EnvValue term = platform::read_env("TERM");
  // Only the exact text "dumb" refuses; an unset TERM falls through to the terminal check.
  if (term.is_text() && term.text == "dumb") return false;
  return platform::is_terminal(stream);
}

void write_coloured(std::ostream& stream, std::string_view text, Colour colour, bool allowed) {
  if (!allowed) {
    stream << text;
    return;
  }
  const char* code = colour == Colour::Red      ? "\x1b[31m"
                     : colour == Colour::Yellow ? "\x1b[33m"
                                                : "\x1b[32m";
  // The reset after the text keeps the colour from running on into whatever is written to the
  // stream next.
  ShownOutput::write_own_sequence(stream, code);
  stream << text;
  ShownOutput::write_own_sequence(stream, "\x1b[0m");
}

}  // namespace vesk::cli
