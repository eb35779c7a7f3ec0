// Tests of timestamp texts: formatting with whole seconds and Z, and reading RFC 3339.
#include "vesk/timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace vesk {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::system_clock;
using namespace std::chrono_literals;

// The sum is formed in nanoseconds and then cast, because the clock's ticks may be coarser. With a
// 64-bit count, a date must lie between about 1678 and 2262 or the sum overflows.
system_clock::time_point at(std::chrono::year_month_day date, std::chrono::nanoseconds since) {
  return std::chrono::time_point_cast<system_clock::duration>(sys_days{date} + since);
}

TEST(Timestamp, FormatsUtcWithWholeSecondsDroppingTheFraction) {
  using std::chrono::year;
  // Half a second before the epoch tells floor from truncation: -0.5 s floors to -1 s, the last
  // second of 1969, while a cast to seconds would give 1970-01-01T00:00:00Z.
  const std::pair<system_clock::time_point, std::string> cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {at(year{2025} / 3 / 4, 5h + 6min + 7s + 999ms), "2025-03-04T05:06:07Z"},
      {at(year{2024} / 2 / 29, 23h + 59min + 59s + 999'999'999ns), "2024-02-29T23:59:59Z"},
      {system_clock::time_point{} - milliseconds{500}, "1969-12-31T23:59:59Z"},
      {at(year{1700} / 1 / 1, 0s), "1700-01-01T00:00:00Z"},
  };
  for (const auto& [time, expected] : cases) EXPECT_EQ(format_timestamp(time), expected);
}

TEST(Timestamp, NowIsTwentyCharactersOfTheCurrentSecond) {
  // Floored because the timestamp loses its fraction: taken at 10.7 s it reads 10 s, which would
  // be less than an unfloored start. The upper bound needs no such step.
  const auto before = std::chrono::floor<seconds>(system_clock::now());
  const std::string now = now_timestamp();
  const auto after = system_clock::now();
  ASSERT_EQ(now.size(), 20u);
  EXPECT_EQ(now.back(), 'Z');
  const auto parsed = parse_timestamp(now);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_LE(before, *parsed);
  EXPECT_LE(*parsed, after);
}

TEST(Timestamp, ParsesRfc3339WithAnyOffsetAndFraction) {
  // The offset is subtracted to reach UTC: 05:06:07+02:00 becomes 03:06:07Z, and 01:06:07-05:30
  // becomes 06:36:07Z. Second 60 is added like any other, so it carries into the next minute and
  // here into the next year.
  const std::pair<std::string, std::string> cases[] = {
      {"2025-03-04T05:06:07Z", "2025-03-04T05:06:07Z"},
      {"2025-03-04t05:06:07z", "2025-03-04T05:06:07Z"},
      {"2025-03-04T05:06:07+02:00", "2025-03-04T03:06:07Z"},
      {"2025-03-04T01:06:07-05:30", "2025-03-04T06:36:07Z"},
      {"2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00Z"},
      {"2025-03-04T05:06:07.999999999Z", "2025-03-04T05:06:07Z"},
      {"2025-03-04T05:06:07.5+00:00", "2025-03-04T05:06:07Z"},
      {"2025-03-04T05:06:07.1234567891234Z", "2025-03-04T05:06:07Z"},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_timestamp(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(format_timestamp(*parsed), expected) << text;
  }
  // Formatting hides the fraction, so the difference of two parsed times is what shows that it is
  // kept. ".25" is read as 25 and multiplied by ten seven times, giving 250,000,000 ns.
  EXPECT_EQ(*parse_timestamp("2025-03-04T05:06:07.25Z") - *parse_timestamp("2025-03-04T05:06:07Z"),
            milliseconds{250});
}

// The first and last whole seconds the system clock holds with a second to spare, as whole
// seconds that cannot overflow; where they lie depends on the platform's clock ticks.
std::chrono::sys_seconds clock_earliest() {
  return std::chrono::ceil<seconds>(system_clock::time_point::min()) + seconds{1};
}
std::chrono::sys_seconds clock_latest() {
  return std::chrono::floor<seconds>(system_clock::time_point::max()) - seconds{1};
}

// RFC 3339 text of a time in whole seconds, also one the clock cannot hold.
std::string text_of(std::chrono::sys_seconds time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<seconds> clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

TEST(Timestamp, FarTimesReadBackExactlyUpToTheClocksReachAndAreRejectedPastIt) {
  // The reach's own edges, on whatever platform: they read back exactly.
  for (const std::chrono::sys_seconds edge : {clock_earliest(), clock_latest()}) {
    const std::string text = text_of(edge);
    const auto parsed = parse_timestamp(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(std::chrono::floor<seconds>(*parsed), edge) << text;
    EXPECT_EQ(format_timestamp(*parsed), text);
  }
  // A second past either edge, or an offset that carries it past, is rejected: nothing
  // overflows.
  for (const std::string& text :
       {text_of(clock_earliest() - seconds{1}), text_of(clock_latest() + seconds{1})}) {
    EXPECT_FALSE(parse_timestamp(text).has_value()) << text;
  }
  std::string carried = text_of(clock_latest());
  carried.replace(carried.size() - 1, 1, "-00:01");
  EXPECT_FALSE(parse_timestamp(carried).has_value()) << carried;
  // The years a date can name at all: read back exactly where the clock reaches them.
  for (const char* text : {"0000-01-01T00:00:00Z", "0001-01-01T00:00:00+23:59",
                           "9999-12-31T23:59:59Z", "9999-12-31T23:59:59-23:59"}) {
    const auto parsed = parse_timestamp(text);
    if (parsed) {
      EXPECT_EQ(*parse_timestamp(format_timestamp(*parsed)), *parsed) << text;
    }
  }
  EXPECT_TRUE(parse_timestamp("2262-01-01T00:00:00Z").has_value());
  EXPECT_TRUE(parse_timestamp("1700-01-01T00:00:00Z").has_value());
}

TEST(Timestamp, RejectsAnythingButRfc3339) {
  // Most entries break one rule each. "+025" guards against number parsing that takes a sign, and
  // "Z " and "ZZ" parse up to the offset and fail because text is left over.
  const char* cases[] = {
      "",
      "2025-03-04",
      "2025-03-04T05:06:07",   // no offset
      "2025-03-04 05:06:07Z",  // space separator
      "2025-03-04T05:06Z",     // no seconds
      "2025-3-04T05:06:07Z",   // short month
      "2025-02-29T00:00:00Z",  // not a leap year
      "2025-13-01T00:00:00Z",
      "2025-00-01T00:00:00Z",
      "2025-03-04T24:00:00Z",
      "2025-03-04T05:60:00Z",
      "2025-03-04T05:06:61Z",
      "2025-03-04T05:06:07.Z",  // fraction without digits
      "2025-03-04T05:06:07+0200",
      "2025-03-04T05:06:07+24:00",
      "2025-03-04T05:06:07+02:60",
      "2025-03-04T05:06:07Z ",
      " 2025-03-04T05:06:07Z",
      "2025-03-04T05:06:07ZZ",
      "+025-03-04T05:06:07Z",
      "2025-03-04T05:06:07UTC",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_timestamp(text).has_value()) << text;
}

}  // namespace
TEST(Timestamp, UnixSecondsTextFromGitBecomesATimestamp) {
  // 1704067200 is 19723 days of 86400 seconds with no remainder, hence midnight. It is also the
  // time in SEED_COMMIT_DATE.
  EXPECT_EQ(timestamp_from_unix_text("1704067200"), "2024-01-01T00:00:00Z");
  EXPECT_EQ(timestamp_from_unix_text("0"), "1970-01-01T00:00:00Z");
  EXPECT_EQ(timestamp_from_unix_text("not a number"), "");
  EXPECT_EQ(timestamp_from_unix_text(""), "");
}

TEST(Timestamp, UnixSecondsBeyondTheClockGiveNoTimestampInsteadOfOverflowing) {
  // Seconds the clock cannot hold in its finer ticks once overflowed while being converted.
  EXPECT_EQ(timestamp_from_unix_text("9223372036854775807"), "");
  EXPECT_EQ(timestamp_from_unix_text("-9223372036854775808"), "");
  // Up to the clock's reach (which depends on the platform) a time reads back exactly; past
  // it, it gives nothing.
  for (const std::chrono::sys_seconds edge : {clock_earliest(), clock_latest()}) {
    const std::int64_t since = edge.time_since_epoch().count();
    EXPECT_EQ(timestamp_from_unix_text(std::to_string(since)), text_of(edge)) << since;
    const std::int64_t past = since + (since < 0 ? -1 : 1);
    EXPECT_EQ(timestamp_from_unix_text(std::to_string(past)), "") << past;
  }
}

}  // namespace vesk
