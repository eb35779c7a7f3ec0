// `vesk doctor`: runs the checks and prints one line each.
#include <iostream>
#include <string>

#include "cli/command.h"
#include "cli/doctor.h"

namespace vesk::cli {
namespace {

int doctor() {
  std::size_t errors = 0;
  for (const CheckResult& check : run_doctor_checks()) {
    if (check.level == CheckLevel::Error) ++errors;
    std::cout << format_check(check) << "\n";
  }
  std::cout << std::flush;
  if (errors > 0) {
    return report_failure("doctor found " + std::to_string(errors) +
                          (errors == 1 ? " error" : " errors"));
  }
  return EXIT_OK;
}

}  // namespace

void add_doctor_commands(CLI::App& app, CommandTable& table) {
  CLI::App* command =
      app.add_subcommand("doctor", "Check git, the data home, settings, worktrees and the remote");
  table.push_back({command, [] { return doctor(); }});
}

}  // namespace vesk::cli
