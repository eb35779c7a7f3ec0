// Colour for people at a terminal only: never in a file or a pipe, and never when the user
// set NO_COLOR (to anything but the empty text) or TERM=dumb.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace vesk::cli {

enum class Colour { Red, Yellow, Green };

// Whether text written to `stream` may carry colour.
bool colour_allowed(platform::StandardStream stream);

// Writes `text` to `stream`, in `colour` when `allowed`. Only the colour's own escape
// sequences go past the output guard (shown_output.h); `text` is shown as text like any other.
void write_coloured(std::ostream& stream, std::string_view text, Colour colour, bool allowed);

}  // namespace vesk::cli
