/*
 * Feeds constructed values straight to the parsing function, then sets the real variable to check
 * the multiplication that builds on it.
 */
#include "common/time_limit_factor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/test_support.h"

namespace vesk {
namespace {

using platform::EnvValue;

TEST(TimeLimitFactor, OnlyAWholeNumberFromOneToTenIsTaken) {
  struct Case {
    EnvValue value;
    int factor;
  };
  // "05" passes because 0 * 10 + 5 is 5. The last text is a non-ASCII digit of two UTF-8 bytes, so
  // it passes the length check and fails on its first byte.
  const Case cases[] = {
      {EnvValue::absent(), 1},  {EnvValue::not_text(), 1}, {EnvValue::of(""), 1},
      {EnvValue::of("1"), 1},   {EnvValue::of("5"), 5},    {EnvValue::of("10"), 10},
      {EnvValue::of("05"), 5},  {EnvValue::of("0"), 1},    {EnvValue::of("11"), 1},
      {EnvValue::of("100"), 1}, {EnvValue::of("-3"), 1},   {EnvValue::of("+3"), 1},
      {EnvValue::of("2.5"), 1}, {EnvValue::of(" 3"), 1},   {EnvValue::of("3 "), 1},
      {EnvValue::of("3x"), 1},  {EnvValue::of("x"), 1},    {EnvValue::of("٣"), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_limit_factor_from(c.value), c.factor) << "'" << c.value.text << "'";
  }
}

TEST(TimeLimitFactor, ScalesByTheFactorOfTheEnvironment) {
  using std::chrono::milliseconds;
  {
    const test::ScopedEnv factor("VESK_TIME_LIMIT_FACTOR", "4");
    EXPECT_EQ(scaled_time_limit(milliseconds{500}), milliseconds{2000});
  }
  {
    // Six characters are too many, so the factor falls back to 1.
    const test::ScopedEnv factor("VESK_TIME_LIMIT_FACTOR", "eleven");
    EXPECT_EQ(scaled_time_limit(milliseconds{500}), milliseconds{500});
  }
}

}  // namespace
}  // namespace vesk
