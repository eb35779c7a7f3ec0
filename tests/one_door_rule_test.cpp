// Every git command that talks to a remote is built in one place, src/common/sync/remote_git,
// with the environment that keeps credentials off command lines, prompts away and the ext
// transport off. The rule covers the library and the tool (src/ and include/, tests aside): no
// other source starts a git argument list with a verb that reaches a remote.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/build_paths.h"

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE_DIR = vesk::test::source_dir();

// An argument list ({"fetch", ...}, also across lines) whose first word reaches a remote.
const std::regex REMOTE_VERB(
    R"re(\{\s*"(fetch|push|pull|ls-remote|clone|submodule|archive"\s*,\s*"--remote[^"]*|remote"\s*,\s*"(update|show|prune))")re");

// "<file>:<line>: <the list's first words>" for each list that names such a verb outside
// `door` (a path relative to the source directory).
std::vector<std::string> remote_verbs_outside(const std::vector<fs::path>& roots,
                                              const fs::path& door) {
  std::vector<std::string> found;
  for (const fs::path& root : roots) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      const fs::path& path = entry.path();
      if (path.extension() != ".h" && path.extension() != ".cpp") continue;
      if (path.stem().string().ends_with("_test")) continue;
      const fs::path relative = fs::relative(path, SOURCE_DIR);
      if (relative == door) continue;
      std::ifstream file(path, std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>()};
      for (std::sregex_iterator it(text.begin(), text.end(), REMOTE_VERB), end; it != end; ++it) {
        const auto at = text.begin() + it->position();
        const long line = 1 + std::count(text.begin(), at, '\n');
        found.push_back(relative.generic_string() + ":" + std::to_string(line) + ": " + it->str());
      }
    }
  }
  return found;
}

TEST(OneDoorRule, NoSourceButTheRemoteDoorStartsAGitCommandThatReachesTheRemote) {
  std::string listing;
  for (const std::string& hit : remote_verbs_outside({SOURCE_DIR / "src", SOURCE_DIR / "include"},
                                                     "src/common/sync/remote_git.cpp")) {
    listing += hit + "\n";
  }
  EXPECT_EQ(listing, "") << "build the command with remote_git_command (src/common/sync/"
                            "remote_git.h) and run it with run_remote_git";
}

// The rule sees what it is about: the door's own commands, and each form of a command
// written elsewhere.
TEST(OneDoorRule, FindsTheDoorsOwnCommandsAndEveryFormOfARemoteVerb) {
  EXPECT_GE(remote_verbs_outside({SOURCE_DIR / "src" / "common" / "sync"}, "").size(), 5u);
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(run_git(dir, {"ls-remote", "--heads", "--", url});)", true},
      {"GitArgs args = {\n    \"push\", \"--delete\", url};", true},
      {R"(run_git(dir, {"fetch", "origin"});)", true},
      {R"(run_git(dir, {"remote", "update"});)", true},
      {R"(run_git(dir, {"archive", "--remote=x", "HEAD"});)", true},
      {R"(run_git(dir, {"remote", "add", "--", "origin", url});)", false},
      {R"(run_git(dir, {"remote"});)", false},
      {R"(return step == SyncStep::Pull ? "pull" : "push";)", false},
      {R"(failed(std::move(report), "fetch", error);)", false},
  };
  for (const auto& [code, reaches] : cases) {
    EXPECT_EQ(std::regex_search(code, REMOTE_VERB), reaches) << code;
  }
}

}  // namespace
