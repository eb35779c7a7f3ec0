// The hidden command behind the bash completion (completions/vesk.bash).
#pragma once

#include <CLI/CLI.hpp>

#include "cli/command.h"

namespace vesk::cli {

// The hidden `vesk completion-words [WORD...]`: the commands and options that may follow the
// words typed so far, one a line; after an option that takes a value, the values it takes
// where they can be known (agents, durations), or a word that tells the script to complete
// directories or files itself.
void add_completion_command(CLI::App& root, CommandTable& table);

}  // namespace vesk::cli
