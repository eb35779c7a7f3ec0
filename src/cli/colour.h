// Colour for people at a terminal only: never in a file or a pipe, and never when the user
// set NO_COLOR (to anything but the empty text) or TERM=dumb.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace vesk::cli {

enum class Colour { Red, Yellow, Green };

// Whether text written to `stream` may carry colour.
bool colour_allowed(platform::StandardStream stream);

// `text` wrapped in the colour's escape sequence when `allowed`, else `text` unchanged.
std::string coloured(std::string_view text, Colour colour, bool allowed);

}  // namespace vesk::cli
