// The vesk command table. Each command group lives in a file of its own.
#include "cli/app.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace vesk::cli {

int run(int argc, char** argv) {
  CLI::App app{"vesk: versioned working files for coding agents", "vesk"};
  app.set_version_flag("--version", std::string("vesk ") + VESK_VERSION);
  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  return 0;
}

}  // namespace vesk::cli
