// The vesk command line: builds the command table and runs the chosen command.
#pragma once

namespace vesk::cli {

// Exit status: 0 success, 1 the operation failed, 2 usage error.
int run(int argc, char** argv);

}  // namespace vesk::cli
