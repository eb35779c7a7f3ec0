// Every path becomes text through base/path_text: `path.string()` gives the ANSI code page on
// Windows, which mangles a name that is not ASCII. The rule covers the library and the tool
// (src/ and include/, tests aside).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_DIR = VESK_SOURCE_DIR;

// "<file>:<line>: <text>" for each line that calls .string() or .u8string() on something.
std::vector<std::string> string_calls() {
  std::vector<std::string> found;
  for (const char* root : {"src", "include"}) {
    for (const auto& entry : fs::recursive_directory_iterator(SOURCE_DIR / root)) {
      if (!entry.is_regular_file()) continue;
      const fs::path& path = entry.path();
      if (path.extension() != ".h" && path.extension() != ".cpp") continue;
      if (path.stem().string().ends_with("_test")) continue;
      std::ifstream file(path);
      std::string line;
      for (int number = 1; std::getline(file, line); ++number) {
        for (const char* call : {".string()", ".u8string()", ".generic_string()"}) {
          if (line.find(call) != std::string::npos) {
            found.push_back(fs::relative(path, SOURCE_DIR).generic_string() + ":" +
                            std::to_string(number) + ": " + line);
          }
        }
      }
    }
  }
  return found;
}

TEST(PathTextRule, NoSourceTurnsAPathIntoTextBehindPathTextsBack) {
  std::string listing;
  for (const std::string& call : string_calls()) listing += call + "\n";
  EXPECT_EQ(listing, "") << "use path_text or path_text_lossy (vesk/path_text.h) instead";
}

}  // namespace
