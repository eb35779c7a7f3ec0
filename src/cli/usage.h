// Git's conventions for the command line: usage errors that name the unknown word and
// suggest the nearest command, `vesk help CMD`, and the argument checks every command
// shares. Kept apart from the command table so that each command group stays unaware of it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli/command.h"

namespace vesk::cli {

// The text for a parse error that is not a request for help or the version: a first line
// "vesk: ..." naming the unknown command or option (with the nearest known one when a
// plausible typo), then a "hint: " line pointing at the right --help. Every line ends in a
// line feed. `root` is the parser that threw, after its failed parse.
std::string usage_error_text(const CLI::App& root, const CLI::ParseError& error);

// True when the failed parse chose no command at all (`vesk`, `vesk --home DIR`): the
// caller prints the usage instead of an error.
bool no_command_chosen(const CLI::App& root, const CLI::ParseError& error);

// Attaches the shared argument checks to every command in the tree, whichever group added
// it: an "--agent" takes a valid agent id, a "--remote" a URL git will not read as an option.
// Their failures are usage errors, except for the commands in `table` that check them
// themselves. Call after every group has been added.
void check_shared_arguments(CLI::App& root, const CommandTable& table);

// `vesk help [COMMAND...]`: the help of that command, exactly as `vesk COMMAND --help`.
void add_help_command(CLI::App& root, CommandTable& table);

}  // namespace vesk::cli
