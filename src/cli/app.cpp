// The vesk command table: parses the command line, runs the chosen command and turns its
// outcome into the exit status. Each command group lives in a file of its own.
#include "cli/app.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "cli/command.h"
#include "common/veskery.h"

namespace vesk::cli {
namespace {

// CLI11's parse errors as one "vesk: " line plus a hint, so they read like our own.
std::string usage_failure(const CLI::App* app, const CLI::Error& error) {
  std::string text = "vesk: " + std::string(error.what()) + "\n";
  if (app->get_help_ptr() != nullptr) {
    text += "Run with " + app->get_help_ptr()->get_name() + " for more information.\n";
  }
  return text;
}

}  // namespace

int report_failure(std::string_view text) {
  std::string line = "vesk: " + std::string(text);
  // One line whatever the text holds, so scripts can read stderr line by line.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::cerr << line << "\n" << std::flush;
  return EXIT_FAILED;
}

CLI::Option* add_agent_option(CLI::App& command, std::string& agent_id) {
  return command.add_option("--agent", agent_id, "Agent id (letters, digits, '_' and '-')")
      ->required()
      ->type_name("ID");
}

int run(int argc, char** argv) {
  CLI::App app{"vesk: versioned working files for coding agents", "vesk"};
  app.set_version_flag("--version", std::string("vesk ") + VESK_VERSION);
  app.require_subcommand(1);
  app.failure_message(usage_failure);

  CommandTable table;
  add_worktree_commands(app, table);
  add_sync_commands(app, table);
  add_hook_commands(app, table);
  add_sync_now_commands(app, table);
  add_doctor_commands(app, table);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? EXIT_OK : EXIT_USAGE;
  }

  for (const Command& command : table) {
    if (!command.app->parsed()) continue;
    try {
      return command.run();
    } catch (const DataHomeFatal& fatal) {
      // The library stops when its data home cannot be set up; for the user that is an
      // ordinary failed command.
      return report_failure(fatal.what());
    }
  }
  // A group chosen without one of its commands (CLI11 enforces one, so this is defensive).
  std::cerr << app.help();
  return EXIT_USAGE;
}

}  // namespace vesk::cli
