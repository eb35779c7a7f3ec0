// `vesk doctor`: runs the checks and prints one line each.
#include <iostream>
#include <string>

#include "cli/colour.h"
#include "cli/command.h"
#include "cli/doctor.h"

namespace vesk::cli {
namespace {

// Prints one line for each result in the order the checks come back, then turns the number of
// errors into the exit code. Warnings are printed but not counted, so a run that finds nothing
// worse than a warning still returns EXIT_OK.
int doctor() {
  std::size_t errors = 0;
  const bool colour = colour_allowed(platform::StandardStream::Out);
  for (const CheckResult& check : run_doctor_checks()) {
    if (check.level == CheckLevel::Error) ++errors;
    // The level word leads the line; only it is coloured.
    const std::string line = format_check(check);
    // In "error    remote: ..." the first space is at index 5, so "error" is coloured and the
    // padding stays plain.
    const std::size_t level_end = line.find(' ');
    const Colour level_colour = check.level == CheckLevel::Ok        ? Colour::Green
                                : check.level == CheckLevel::Warning ? Colour::Yellow
                                                                     : Colour::Red;
    write_coloured(std::cout, line.substr(0, level_end), level_colour, colour);
    std::cout << line.substr(level_end) << "\n";
  }
  // Pushes the check lines out before report_failure adds its summary on the error stream.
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
