// Tests of the default data home's rules for POSIX and Windows.
#include "common/default_data_home.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vesk {
namespace {

using test::fatal_text;

using platform::EnvValue;

struct PosixCase {
  EnvValue xdg;
  EnvValue home;
  std::string expected;  // the path, or the fatal text
};

// The two XDG values that do not start with a slash, rel/data and C:\data, are ignored in favour
// of HOME just like an empty one. Values ending in a slash get no second one: /x/data/ gives
// /x/data/zem.
TEST(DataHome, PosixDefaultPrefersAnAbsoluteXdgDataHomeThenHome) {
  const PosixCase cases[] = {
      {EnvValue::of("/x/data"), EnvValue::of("/home/u"), "/x/data/zem"},
      {EnvValue::of("rel/data"), EnvValue::of("/home/u"), "/home/u/.local/share/zem"},
      {EnvValue::of(""), EnvValue::of("/home/u"), "/home/u/.local/share/zem"},
      {EnvValue::not_text(), EnvValue::of("/home/u"), "/home/u/.local/share/zem"},
      {EnvValue::absent(), EnvValue::of("/home/u"), "/home/u/.local/share/zem"},
      {EnvValue::of("/x/data"), EnvValue::absent(), "/x/data/zem"},
      {EnvValue::of("/x/data/"), EnvValue::absent(), "/x/data/zem"},
      {EnvValue::absent(), EnvValue::of("/home/u/"), "/home/u/.local/share/zem"},
      {EnvValue::of(R"(C:\data)"), EnvValue::of("/home/u"), "/home/u/.local/share/zem"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix_default_data_home(c.xdg, c.home), c.expected);
  }
}

TEST(DataHome, PosixDefaultWithoutXdgOrHomeIsFatal) {
  // The message describes only the state of HOME. In the second case XDG_DATA_HOME is set but
  // relative, which counts as not having it, and nothing is said about it.
  const PosixCase cases[] = {
      {EnvValue::absent(), EnvValue::absent(),
       "XDG_DATA_HOME or HOME must be set: HOME is missing"},
      {EnvValue::of("rel"), EnvValue::not_text(),
       "XDG_DATA_HOME or HOME must be set: HOME is not valid text"},
      {EnvValue::absent(), EnvValue::of(""), "XDG_DATA_HOME or HOME must be set: HOME is empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fatal_text([&] { posix_default_data_home(c.xdg, c.home); }), c.expected);
  }
}

struct WindowsCase {
  EnvValue local_app_data;
  EnvValue user_profile;
  // A path in the first test below, the whole fatal text in the second.
  std::string expected;
};

TEST(DataHome, WindowsDefaultUsesLocalAppDataThenUserProfile) {
  // The last case joins step by step: C: is a bare drive, so AppData follows without a separator,
  // giving C:AppData; then Local and zem each get a backslash. An empty USERPROFILE likewise takes
  // no leading separator, and the result is a relative path.
  const WindowsCase cases[] = {
      {EnvValue::of(R"(C:\Users\u\AppData\Local)"), EnvValue::of(R"(C:\Users\u)"),
       R"(C:\Users\u\AppData\Local\zem)"},
      {EnvValue::of(R"(D:\data\)"), EnvValue::absent(), R"(D:\data\zem)"},
      {EnvValue::of(""), EnvValue::of(R"(C:\Users\u)"), R"(C:\Users\u\AppData\Local\zem)"},
      {EnvValue::not_text(), EnvValue::of(R"(C:\Users\u)"), R"(C:\Users\u\AppData\Local\zem)"},
      {EnvValue::absent(), EnvValue::of(""), R"(AppData\Local\zem)"},
      {EnvValue::absent(), EnvValue::of("C:"), R"(C:AppData\Local\zem)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_default_data_home(c.local_app_data, c.user_profile), c.expected);
  }
}

TEST(DataHome, WindowsDefaultWithoutUsableVariablesIsFatal) {
  // There is no case for an empty USERPROFILE because it is accepted, unlike an empty HOME under
  // the POSIX rule. An empty LOCALAPPDATA only moves on to USERPROFILE.
  const WindowsCase cases[] = {
      {EnvValue::absent(), EnvValue::absent(),
       "LOCALAPPDATA or USERPROFILE must be set on Windows: USERPROFILE is missing"},
      {EnvValue::of(""), EnvValue::not_text(),
       "LOCALAPPDATA or USERPROFILE must be set on Windows: USERPROFILE is not valid text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fatal_text([&] { windows_default_data_home(c.local_app_data, c.user_profile); }),
              c.expected);
  }
}

}  // namespace
}  // namespace vesk
