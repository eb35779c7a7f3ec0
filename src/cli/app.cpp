// The vesk command table: parses the command line, runs the chosen command and turns its
// outcome into the exit status. Each command group lives in a file of its own.
#include "cli/app.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>

#include "base/text.h"
#include "cli/command.h"
#include "cli/command_names.h"
#include "cli/completion.h"
#include "cli/help_layout.h"
#include "cli/home_place.h"
#include "cli/man_sections.h"
#include "cli/usage.h"
#include "platform/env.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/version.h"

namespace vesk::cli {
namespace {

// `--home DIR` stands for ZEM_HOME during this one run; every later lookup of the data home,
// here and in the children this run starts, reads the variable.
int use_data_home(const std::string& dir) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path_from_text(dir), error);
  if (error) return report_failure("cannot use --home " + dir + ": " + error.message());
  const auto absolute_text = path_text(absolute);
  if (!absolute_text) return report_failure("cannot use --home " + dir + ": the path is not text");
  if (auto set = platform::set_env("ZEM_HOME", *absolute_text); !set.ok()) {
    return report_failure("cannot set ZEM_HOME: " + set.error().message());
  }
  // Messages name where the data home came from.
  if (auto set = platform::set_env(HOME_FROM_OPTION_ENV, "1"); !set.ok()) {
    return report_failure("cannot set " + std::string(HOME_FROM_OPTION_ENV) + ": " +
                          set.error().message());
  }
  return EXIT_OK;
}

// A data home that is there but is not a directory would fail later with a bare system
// error; say which path it is and where it came from instead.
std::optional<std::string> home_problem() {
  const HomeLocation place = locate_data_home();
  if (!place.exists || place.is_directory) return std::nullopt;
  return "data home " + home_place_words(place) + " is not a directory";
}

// A relative ZEM_HOME is taken from the current directory, like a relative --home, once for
// the whole run: the children this run starts (background pulls, in other directories) and
// every message then use the one absolute place.
int make_zem_home_absolute() {
  const platform::EnvValue zem_home = platform::read_env("ZEM_HOME");
  if (!zem_home.is_usable() || path_from_text(zem_home.text).is_absolute()) return EXIT_OK;
  std::error_code error;
  const fs::path absolute = fs::absolute(path_from_text(zem_home.text), error);
  const auto absolute_text = error ? std::nullopt : path_text(absolute);
  if (!absolute_text) return report_failure("cannot use ZEM_HOME " + zem_home.text);
  if (auto set = platform::set_env("ZEM_HOME", *absolute_text); !set.ok()) {
    return report_failure("cannot set ZEM_HOME: " + set.error().message());
  }
  return EXIT_OK;
}

}  // namespace

int report_failure(std::string_view text) {
  std::string full(text);
  if (const auto elsewhere = other_home_hint()) full += "; " + *elsewhere;
  // One line whatever the text holds, so scripts can read stderr line by line.
  std::string line = line_breaks_as_spaces("vesk: " + full);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::cerr << line << "\n" << std::flush;
  return EXIT_FAILED;
}

int report_usage_error(std::string_view text, std::string_view command) {
  std::cerr << line_breaks_as_spaces("vesk: " + std::string(text)) << "\nhint: run 'vesk "
            << command << " --help'\n"
            << std::flush;
  return EXIT_USAGE;
}

CLI::Option* add_agent_option(CLI::App& command, std::string& agent_id) {
  return command
      .add_option("--agent", agent_id, "Agent id (letters, digits, '_' and '-'); required")
      ->required()
      ->type_name("ID");
}

namespace {

void allow_global_options_after_command(CLI::App& command) {
  for (CLI::App* sub : command.get_subcommands([](CLI::App*) { return true; })) {
    sub->fallthrough();
    allow_global_options_after_command(*sub);
  }
}

// The options every command takes, before or after its name.
struct GlobalOptions {
  std::string home_dir;
  bool quiet = false;
};

// The parser with every command, each entered in `table`.
void add_everything(CLI::App& app, GlobalOptions& options, CommandTable& table) {
  app.set_version_flag("--version", std::string("vesk ") + VESK_VERSION);
  app.require_subcommand(1);
  app.add_option("--home", options.home_dir,
                 "Use DIR as the data home for this run, instead of ZEM_HOME")
      ->type_name("DIR")
      ->check(CLI::Validator(
          [](std::string& value) { return value.empty() ? "must not be empty" : ""; }, ""));
  app.add_flag("-q,--quiet", options.quiet,
               "Print no report of what a command did; answers and errors still show");

  add_worktree_commands(app, table);
  add_restore_commands(app, table);
  add_sync_commands(app, table);
  add_hook_commands(app, table);
  add_status_commands(app, table);
  add_doctor_commands(app, table);
  add_forget_commands(app, table);

  // Like git and cargo, the global options also after the command's name
  // (`vesk status -q`, `vesk commit --home DIR ...`): a command hands the options it does
  // not know to the root.
  allow_global_options_after_command(app);

  // Added last, so that they see every group's commands and options.
  add_help_command(app, table);
  add_completion_command(app, table);
  add_man_sections_command(app, table);
  check_shared_arguments(app, table);
  lay_out_help(app);
}

// Runs the command the user chose, under the global options; nullopt when none was chosen.
std::optional<int> run_chosen(const CommandTable& table, const GlobalOptions& options) {
  for (const Command& command : table) {
    if (!command.app->parsed()) continue;
    try {
      // An answer (a path, a status, a log) is what the user asked for; a report of what was
      // done is what --quiet silences.
      if (options.quiet) {
        std::clog.setstate(std::ios::badbit);
        if (command.output == CommandOutput::WhatItDid) std::cout.setstate(std::ios::badbit);
      }
      if (command.home == HomeUse::Checked) {
        if (const auto problem = home_problem()) return report_failure(*problem);
      }
      return command.run();
    } catch (const DataHomeFatal& fatal) {
      // The library stops when its data home cannot be set up; for the user that is an
      // ordinary failed command.
      return report_failure(home_fatal_text(fatal.what()));
    }
  }
  return std::nullopt;
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{"vesk: versioned working files for coding agents", "vesk"};
  GlobalOptions options;
  CommandTable table;
  add_everything(app, options, table);

  // Like git, a bare `vesk` shows the usage on stdout and still fails: no command ran.
  if (argc <= 1) {
    std::cout << app.help();
    return EXIT_USAGE;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    // `vesk --home status`: the directory was forgotten and the command read in its place.
    if (find_visible_command(app, options.home_dir) != nullptr && app.get_subcommands().empty()) {
      std::cerr << "vesk: --home needs a value: DIR (\"" << options.home_dir
                << "\" is a command, not a directory)\nhint: run 'vesk --help'\n"
                << std::flush;
      return EXIT_USAGE;
    }
    if (no_command_chosen(app, error)) {
      std::cout << app.help();
      return EXIT_USAGE;
    }
    std::cerr << usage_error_text(app, error) << std::flush;
    return EXIT_USAGE;
  }
  if (!options.home_dir.empty()) {
    if (const int status = use_data_home(options.home_dir); status != EXIT_OK) return status;
  } else if (const int status = make_zem_home_absolute(); status != EXIT_OK) {
    return status;
  }
  if (const auto status = run_chosen(table, options)) return *status;
  // A group chosen without one of its commands (CLI11 enforces one, so this is defensive).
  std::cerr << app.help();
  return EXIT_USAGE;
}

}  // namespace vesk::cli
