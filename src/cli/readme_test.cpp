// The README's usage sections hold only what the tool does: the example session runs as it
// stands, and every command the command list names has help of its own.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/build_paths.h"
#include "support/test_support.h"
#include "support/vesk_process.h"

namespace vesk::test {
namespace {

// The indented (code) lines of the README section that begins with `heading`, up to the
// next heading of the same or a higher level, without their indentation.
std::vector<std::string> code_lines(const std::string& heading) {
  std::istringstream readme(read_file(fs::path(source_dir()) / "README.md"));
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with('#')) {
      if (inside) break;
      inside = line == heading;
      continue;
    }
    if (inside && line.starts_with("    ")) lines.push_back(line.substr(4));
  }
  return lines;
}

platform::ProcessCommand bash_in(const fs::path& dir, std::string script) {
  platform::ProcessCommand command;
  command.program = "bash";
  command.args = {"-c", "set -euo pipefail\n" + std::move(script)};
  command.working_dir = dir;
  command.env_set = {{"PATH", fs::path(cli_exe_path()).parent_path().string() + ":/usr/bin:/bin"},
                     {"HOME", dir.string()}};
  command.env_remove = {"ZEM_HOME", "XDG_DATA_HOME"};
  command.timeout = std::chrono::seconds(120);
  return command;
}

TEST(Readme, TheTwoMachineSessionRunsAsItStands) {
#ifdef _WIN32
  GTEST_SKIP() << "the README's session is a bash session";
#endif
  const std::vector<std::string> lines = code_lines("### Two machines, one remote");
  ASSERT_GT(lines.size(), 10u);
  std::string script;
  for (const std::string& line : lines) script += line + "\n";
  const TempDir dir;
  const auto run = platform::run_process(bash_in(dir.path(), script));
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.value().status.code, 0) << run.value().err;
  // What the comments promise.
  EXPECT_NE(run.value().out.find("first notes\n"), std::string::npos) << run.value().out;
  EXPECT_NE(run.value().out.find("update notes.md"), std::string::npos) << run.value().out;
  EXPECT_NE(run.value().out.find("Data home: " + (dir.path() / "machine-a").string()),
            std::string::npos)
      << run.value().out;
  // Nothing was written outside the session's directory.
  EXPECT_FALSE(fs::exists(dir.path() / ".local"));
}

// The quick start runs in full in the test command (scripts/test-package.sh builds and
// installs the tool in a copy of the tree); here, what it names is there.
TEST(Readme, TheQuickStartRunsTheScriptsThatPutTheToolOnPath) {
  const std::vector<std::string> lines =
      code_lines("## Quick start on a fresh Debian 12 machine (as root)");
  ASSERT_EQ(lines, (std::vector<std::string>{"bash scripts/main.sh", "bash scripts/install-tool.sh",
                                             "vesk status"}));
  for (const char* script : {"scripts/main.sh", "scripts/install-tool.sh"}) {
    const fs::path path = fs::path(source_dir()) / script;
    ASSERT_TRUE(fs::exists(path)) << script;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none) << script;
  }
  // The main job ends by saying where the tool is and how the second line installs it; the
  // tool preset it installs with builds no tests.
  EXPECT_NE(read_file(fs::path(source_dir()) / "scripts" / "main.sh")
                .find("bash scripts/install-tool.sh"),
            std::string::npos);
  const std::string presets = read_file(fs::path(source_dir()) / "CMakePresets.json");
  const std::size_t tool = presets.find("\"name\": \"tool\"");
  ASSERT_NE(tool, std::string::npos);
  const std::string tool_preset =
      presets.substr(tool, presets.find('}', presets.find('}', tool) + 1) - tool);
  EXPECT_NE(tool_preset.find("\"VESK_BUILD_TESTS\": \"OFF\""), std::string::npos) << tool_preset;
  EXPECT_NE(tool_preset.find("\"VESK_INSTALL\": \"ON\""), std::string::npos) << tool_preset;
}

TEST(Readme, EveryListedCommandHasHelp) {
  const std::vector<std::string> lines = code_lines("### Commands");
  ASSERT_GT(lines.size(), 10u);
  const TempDir dir;
  std::size_t checked = 0;
  for (const std::string& line : lines) {
    if (line.rfind("vesk ", 0) != 0) continue;
    // The command's words: up to the first option, placeholder or description.
    std::istringstream words(line.substr(5));
    std::vector<std::string> args;
    for (std::string word; words >> word;) {
      if (word.front() == '-' || word.front() == '[' || word == "|" ||
          word.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ.") != std::string::npos ||
          (!args.empty() && line.find(args.back() + "  ") != std::string::npos)) {
        break;
      }
      args.push_back(word);
    }
    ASSERT_FALSE(args.empty()) << line;
    args.push_back("--help");
    platform::ProcessCommand command;
    command.program = cli_exe_path();
    command.args = args;
    command.env_set = {{"ZEM_HOME", (dir.path() / "home").string()}};
    command.timeout = CLI_TIMEOUT;
    const auto run = platform::run_process(command);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.value().status.code, 0) << line << "\n" << run.value().err;
    EXPECT_NE(run.value().out.find("Example:"), std::string::npos) << line;
    ++checked;
  }
  EXPECT_GT(checked, 10u);
}

}  // namespace
}  // namespace vesk::test
