// Stand-in programs: copies of vesk_test_child that run the steps stored beside them.
#include "support/stand_in_program.h"

#include "helper/step_file.h"

namespace vesk::test {

StandInProgram::StandInProgram(std::string_view name, const std::vector<std::string>& steps) {
  const fs::path helper = VESK_TEST_CHILD_PATH;
  program_ = dir_.path() / (std::string(name) + helper.extension().string());
  fs::copy_file(helper, program_);
  std::string lines;
  for (const auto& step : steps) lines += encode_step_line(step) + "\n";
  write_file(steps_file_of(program_), lines);
  path_.emplace("PATH", path_with_first(dir_.path()));
}

}  // namespace vesk::test
