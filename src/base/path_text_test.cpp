// Tests of the path texts given to git and shown in messages.
#include "vesk/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/test_support.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using test::name_that_is_not_text;

TEST(PathText, SlashTextFollowsTheWindowsRules) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(\\?\C:\work\x)", "C:/work/x"},
      {R"(C:\a\b)", "C:/a/b"},
      {R"(\\?\UNC\srv\share\x)", "UNC/srv/share/x"},
      {R"(\\srv\share)", "//srv/share"},
      {"/already/slashed", "/already/slashed"},
      {R"(x\\?\y)", "x//?/y"},  // the prefix is removed only at the start
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(slash_text(input), expected) << input;
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  const fs::path path = fs::path("/tmp/a\\b/") += name_that_is_not_text(".json");
  EXPECT_EQ(slash_path_text(path), "/tmp/a/b/\xEF\xBF\xBD.json");
  EXPECT_EQ(display_path_text(path), "/tmp/a\\b/\xEF\xBF\xBD.json");
  EXPECT_EQ(slash_path_text(path_from_text("/d/caf\xC3\xA9")), "/d/caf\xC3\xA9");
}

}  // namespace
}  // namespace vesk
