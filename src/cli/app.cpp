// The vesk command table: parses the command line, runs the chosen command and turns its
// outcome into the exit status. Each command group lives in a file of its own.
#include "cli/app.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>

#include "cli/command.h"
#include "cli/usage.h"
#include "platform/env.h"
#include "vesk/version.h"
#include "vesk/veskery.h"

namespace vesk::cli {
namespace {

// `--home DIR` stands for ZEM_HOME during this one run; every later lookup of the data home,
// here and in the children this run starts, reads the variable.
int use_data_home(const std::string& dir) {
  std::error_code error;
  const fs::path absolute = fs::absolute(dir, error);
  if (error) return report_failure("cannot use --home " + dir + ": " + error.message());
  if (auto set = platform::set_env("ZEM_HOME", absolute.string()); !set.ok()) {
    return report_failure("cannot set ZEM_HOME: " + set.error().message());
  }
  return EXIT_OK;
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
  std::string home_dir;
  app.add_option("--home", home_dir, "Use DIR as the data home for this run, instead of ZEM_HOME")
      ->type_name("DIR")
      ->check(CLI::Validator(
          [](std::string& value) { return value.empty() ? "must not be empty" : ""; }, ""));

  CommandTable table;
  add_worktree_commands(app, table);
  add_sync_commands(app, table);
  add_hook_commands(app, table);
  add_status_commands(app, table);
  add_sync_now_commands(app, table);
  add_doctor_commands(app, table);

  // Added last, so that they see every group's commands and options.
  add_help_command(app, table);
  add_completion_command(app, table);
  check_shared_arguments(app);

  // Like git, a bare `vesk` shows the usage on stdout and still fails: no command ran.
  if (argc <= 1) {
    std::cout << app.help();
    return EXIT_USAGE;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    if (no_command_chosen(app, error)) {
      std::cout << app.help();
      return EXIT_USAGE;
    }
    std::cerr << usage_error_text(app, error) << std::flush;
    return EXIT_USAGE;
  }
  if (!home_dir.empty()) {
    if (const int status = use_data_home(home_dir); status != EXIT_OK) return status;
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
