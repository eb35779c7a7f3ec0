// The hidden command that gives help2man the man page's sections made from the command tree.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/command.h"

namespace vesk::cli {

// The hidden `vesk man-sections`: the man page's COMMANDS and EXAMPLES sections (help2man's
// include format), made from every command's help.
void add_man_sections_command(CLI::App& root, CommandTable& table);

}  // namespace vesk::cli
