// Stand-in programs: copies of vesk_test_child that run the steps stored beside them.
#include "support/stand_in_program.h"

#include "helper/step_file.h"
#include "support/build_paths.h"
#include "vesk/path_text.h"

namespace vesk::test {

fs::path install_stand_in(const fs::path& place, const std::vector<std::string>& steps) {
  const fs::path helper = test_child_path();
  fs::path program = place;
  // Appended rather than replaced, so a dot in the name survives: "a.b" becomes "a.b.exe" where
  // the helper ends in ".exe".
  program += helper.extension();
  fs::copy_file(helper, program, fs::copy_options::overwrite_existing);
  std::string lines;
  for (const auto& step : steps) lines += encode_step_line(step) + "\n";
  write_file(steps_file_of(program), lines);
  return program;
}

StandInProgram::StandInProgram(std::string_view name, const std::vector<std::string>& steps)
    : program_(install_stand_in(dir_.path() / path_from_text(name), steps)) {
  // Being the last member, path_ is destroyed first, so PATH stops naming the directory before
  // dir_ goes away.
  path_.emplace("PATH", path_with_first(dir_.path()));
}

}  // namespace vesk::test
