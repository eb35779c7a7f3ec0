// The vesk executable: a thin entry that hands over to the command table.
#include <iostream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/shown_output.h"
#include "platform/console.h"
#include "platform/file_mode.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = vesk::platform::prepare_console(argc, argv);
  // The data home is private, and so is everything this run and its git children create.
  vesk::platform::restrict_new_file_modes();
  const vesk::cli::ShownOutput shown_stdout(std::cout);
  const vesk::cli::ShownOutput shown_stderr(std::cerr);
  const vesk::cli::ShownOutput shown_progress(std::clog);
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return vesk::cli::run(static_cast<int>(args.size()), pointers.data());
}
