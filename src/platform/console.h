// Setting up the standard streams and the arguments of the command-line tool.
#pragma once

#include <string>
#include <vector>

namespace vesk::platform {

// Puts the standard streams in binary mode, so a line ends in "\n" alone, and returns the
// program's arguments (the program name first) as UTF-8 text. On Windows they come from the
// wide command line, as `argv` holds them in the ANSI code page; elsewhere `argv` is used.
std::vector<std::string> prepare_console(int argc, char** argv);

enum class StandardStream { Out, Err };

// Whether the stream is a terminal (a console on Windows), not a file or a pipe.
bool is_terminal(StandardStream stream);

}  // namespace vesk::platform
