// The vesk executable: a thin entry that hands over to the command table.
#include <string>
#include <vector>

#include "cli/app.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = vesk::platform::prepare_console(argc, argv);
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return vesk::cli::run(static_cast<int>(args.size()), pointers.data());
}
