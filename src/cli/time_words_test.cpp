// Tests of the short words for times and durations.
#include "cli/time_words.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vesk/timestamp.h"

namespace vesk::cli {
namespace {

using std::chrono::seconds;

// Each unit is rounded up before the next one is chosen: 3599 s is 60 min once rounded up, so it
// must read "in 1 h" and not "in 60 min", and 86399 s becomes 24 h and so "in 1 d".
TEST(TimeWords, WaitsReadAsShortPhrasesRoundedUp) {
  const std::pair<long long, const char*> cases[] = {
      {-5, "now"},       {0, "now"},        {1, "in 1 s"},      {59, "in 59 s"},  {60, "in 1 min"},
      {61, "in 2 min"},  {240, "in 4 min"}, {3599, "in 1 h"},   {3600, "in 1 h"}, {21600, "in 6 h"},
      {86399, "in 1 d"}, {86400, "in 1 d"}, {172801, "in 3 d"},
  };
  for (const auto& [wait, text] : cases) {
    EXPECT_EQ(time_until_text(seconds(wait)), text) << wait << " s";
  }
}

TEST(TimeWords, TimePastReadsAsShortPhrasesRoundedDown) {
  // Rounding down keeps a time in its smaller unit until the larger one is full: 3599 s is still
  // 59 min, and 200000 s is 2.3 days, read as 2.
  const std::pair<long long, const char*> cases[] = {
      {-30, "just now"},   {0, "just now"},    {1, "1 s ago"},       {59, "59 s ago"},
      {60, "1 min ago"},   {119, "1 min ago"}, {3599, "59 min ago"}, {3600, "1 h ago"},
      {86399, "23 h ago"}, {86400, "1 d ago"}, {200000, "2 d ago"},
  };
  for (const auto& [elapsed, text] : cases) {
    EXPECT_EQ(time_ago_text(seconds(elapsed)), text) << elapsed << " s";
  }
}

TEST(TimeWords, DurationsAreANumberAndAUnit) {
  struct Case {
    std::string text;
    // Empty means the text must be refused. The eleven-digit day count is refused too, although
    // its 8.6e15 seconds would fit a 64-bit count.
    std::optional<long long> seconds;
  };
  const std::vector<Case> cases = {
      {"45s", 45}, {"30m", 1800}, {"2h", 7200}, {"1d", 86400}, {"10d", 864000},
      {"0m", {}},  {"m", {}},     {"", {}},     {"2", {}},     {"2w", {}},
      {"-1h", {}}, {"1.5h", {}},  {" 1h", {}},  {"1H", {}},    {"99999999999d", {}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_duration(c.text);
    // Stops the test on a mismatch, so the empty expected value is never dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->count(), *c.seconds) << c.text;
    }
  }
}

TEST(TimeWords, RetryTimesAreAClockTimeAndAWait) {
  const auto now = *parse_timestamp("2025-03-04T05:00:00Z");
  // The wait is 210 s, rounded up to 4 min, while the clock time drops its 30 seconds.
  EXPECT_EQ(retry_time_words("2025-03-04T05:03:30Z", now), "2025-03-04 05:03 UTC (in 4 min)");
  EXPECT_EQ(retry_time_words("2025-03-05T05:00:00Z", now), "2025-03-05 05:00 UTC (in 1 d)");
  EXPECT_EQ(retry_time_words("soon", now), "soon");
}

TEST(TimeWords, APointInTimeIsAnRfc3339TimeOrATimeAgo) {
  const auto now = *parse_timestamp("2025-03-04T05:00:00Z");
  // A null second value marks text that must be refused. The others give the expected time in UTC,
  // so 12:20:30 at +02:00 is 10:20:30Z, and 90 s before 05:00:00 is 04:58:30.
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-01T10:20:30Z", "2025-03-01T10:20:30Z"},
      {"2025-03-01T12:20:30+02:00", "2025-03-01T10:20:30Z"},
      {"2h", "2025-03-04T03:00:00Z"},
      {"1d", "2025-03-03T05:00:00Z"},
      {"90s", "2025-03-04T04:58:30Z"},
      {"yesterday", nullptr},
      {"2025-03-01", nullptr},
      {"", nullptr},
      {"-2h", nullptr},
  };
  for (const auto& [text, time] : cases) {
    const auto parsed = parse_time_words(text, now);
    ASSERT_EQ(parsed.has_value(), time != nullptr) << text;
    if (parsed) {
      EXPECT_EQ(format_timestamp(*parsed), time) << text;
    }
  }
}

}  // namespace
}  // namespace vesk::cli
