// Tests of reading, setting and removing environment variables.
#include "platform/env.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vesk::platform {
namespace {

using test::ScopedEnv;

TEST(Env, ReadsAbsentTextEmptyAndInvalidValues) {
  // The four variables cover every outcome of read_env; is_usable() may hold for the non-empty
  // text alone.
  ScopedEnv absent("VESK_TEST_ABSENT", std::nullopt);
  ScopedEnv text("VESK_TEST_TEXT", "caf\xC3\xA9 /x");
  ScopedEnv empty("VESK_TEST_EMPTY", "");
  // One bad byte after a valid letter makes the whole value NotText; no partial text is handed
  // out.
  ScopedEnv invalid("VESK_TEST_INVALID", "a\xFF");

  const EnvValue a = read_env("VESK_TEST_ABSENT");
  EXPECT_EQ(a.presence, EnvPresence::Absent);
  EXPECT_FALSE(a.is_usable());

  const EnvValue t = read_env("VESK_TEST_TEXT");
  EXPECT_EQ(t.presence, EnvPresence::Text);
  EXPECT_EQ(t.text, "caf\xC3\xA9 /x");
  EXPECT_TRUE(t.is_usable());

  // A variable set to nothing is still Text, which lets callers tell "empty" from "missing".
  const EnvValue e = read_env("VESK_TEST_EMPTY");
  EXPECT_TRUE(e.is_text());
  EXPECT_FALSE(e.is_usable());

  const EnvValue i = read_env("VESK_TEST_INVALID");
  EXPECT_EQ(i.presence, EnvPresence::NotText);
  EXPECT_FALSE(i.is_usable());
}

TEST(Env, SetAndRemoveChangeWhatIsRead) {
  // Starts from an absent variable, whatever environment the test run inherited.
  ScopedEnv guard("VESK_TEST_VAR", std::nullopt);
  ASSERT_TRUE(set_env("VESK_TEST_VAR", "one").ok());
  EXPECT_EQ(read_env("VESK_TEST_VAR").text, "one");
  ASSERT_TRUE(set_env("VESK_TEST_VAR", "two").ok());
  EXPECT_EQ(read_env("VESK_TEST_VAR").text, "two");
  ASSERT_TRUE(remove_env("VESK_TEST_VAR").ok());
  EXPECT_EQ(read_env("VESK_TEST_VAR").presence, EnvPresence::Absent);
  EXPECT_TRUE(remove_env("VESK_TEST_VAR").ok());  // removing an absent variable is fine
}

// An equals sign separates name and value in an environment entry, so the system refuses it inside
// a name, and set_env has to pass that error on.
TEST(Env, ANameWithAnEqualsSignCannotBeSet) {
  const auto result = set_env("VESK=BAD", "x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::errc::invalid_argument);
}

}  // namespace
}  // namespace vesk::platform
