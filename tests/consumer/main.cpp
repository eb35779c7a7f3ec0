// Resolves the data home under a ZEM_HOME it sets (argv[1]) and checks that vesk made it.
// Exit status 0 and "data home: <dir>" on success.
#include <stdlib.h>
#include <vesk/data_home.h>
#include <vesk/version.h>

#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: app DIR\n";
    return 2;
  }
  const std::filesystem::path wanted = std::filesystem::absolute(argv[1]) / "home";
  if (setenv("ZEM_HOME", wanted.c_str(), 1) != 0) return 1;
  const std::filesystem::path home = vesk::data_home();
  if (home != wanted || !std::filesystem::is_directory(home)) {
    std::cerr << "data_home() gave " << home << ", expected the directory " << wanted << "\n";
    return 1;
  }
  std::cout << "vesk " << VESK_VERSION << " data home: " << home.string() << "\n";
  return 0;
}
