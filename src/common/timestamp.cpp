// Timestamp texts: UTC in RFC 3339 form with whole seconds and Z, and reading RFC 3339 back.
#include "vesk/timestamp.h"

#include <cstdint>
#include <cstdio>
#include <exception>

namespace vesk {
namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;
using std::chrono::system_clock;

// Reads exactly `count` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_char(std::string_view text, std::size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

// "YYYY-MM-DDThh:mm:ss" at the start of `text` as a time without offset. A leap second (60)
// is accepted and counts as the first second of the next minute.
std::optional<sys_seconds> read_date_time(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!is_char(text, 4, '-') || !is_char(text, 7, '-') || !is_char(text, 13, ':') ||
      !is_char(text, 16, ':') || !(is_char(text, 10, 'T') || is_char(text, 10, 't'))) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // Whole seconds: years 0000 to 9999 fit in them, but not necessarily in the clock's ticks.
  return sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
         seconds{*second};
}

// An optional ".digits" at `pos`, moving `pos` past it; nullopt for a dot without digits.
std::optional<std::chrono::nanoseconds> read_fraction(std::string_view text, std::size_t& pos) {
  if (!is_char(text, pos, '.')) return std::chrono::nanoseconds{0};
  const std::size_t start = ++pos;
  std::int64_t nanos = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Digits past nanoseconds are read but cannot change whole seconds.
    if (pos - start < 9) nanos = nanos * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
  return std::chrono::nanoseconds{nanos};
}

// "Z", "z" or "+hh:mm" / "-hh:mm" at `pos` as the offset from UTC, moving `pos` past it.
std::optional<seconds> read_offset(std::string_view text, std::size_t& pos) {
  if (is_char(text, pos, 'Z') || is_char(text, pos, 'z')) {
    ++pos;
    return seconds{0};
  }
  if (!is_char(text, pos, '+') && !is_char(text, pos, '-')) return std::nullopt;
  const int sign = text[pos] == '-' ? -1 : 1;
  const auto hours = digits(text, pos + 1, 2);
  const auto minutes = digits(text, pos + 4, 2);
  if (!hours || !minutes || !is_char(text, pos + 3, ':') || *hours > 23 || *minutes > 59) {
    return std::nullopt;
  }
  pos += 6;
  return seconds{sign * (*hours * 3600 + *minutes * 60)};
}

// Whether the system clock's finer ticks can hold `time`, with a second to spare for a
// fraction added to it.
bool clock_holds(sys_seconds time) {
  const auto earliest = std::chrono::ceil<seconds>(system_clock::time_point::min()) + seconds{1};
  const auto latest = std::chrono::floor<seconds>(system_clock::time_point::max()) - seconds{1};
  return earliest <= time && time <= latest;
}

}  // namespace

std::string now_timestamp() { return format_timestamp(system_clock::now()); }

std::string format_timestamp(system_clock::time_point time) {
  // floor, not a cast: the fraction is dropped towards the past, also before 1970.
  const auto whole = std::chrono::floor<seconds>(time);
  const auto day = std::chrono::floor<days>(whole);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<seconds> clock{whole - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<system_clock::time_point> parse_timestamp(std::string_view text) {
  // date-time = YYYY-MM-DD ("T" / "t") hh:mm:ss [.fraction] ("Z" / "z" / ("+" / "-") hh:mm)
  const auto local = read_date_time(text);
  if (!local) return std::nullopt;
  std::size_t pos = 19;
  const auto fraction = read_fraction(text, pos);
  if (!fraction) return std::nullopt;
  const auto offset = read_offset(text, pos);
  if (!offset || pos != text.size()) return std::nullopt;

  const sys_seconds utc = *local - *offset;
  if (!clock_holds(utc)) return std::nullopt;
  return std::chrono::time_point_cast<system_clock::duration>(utc) +
         std::chrono::duration_cast<system_clock::duration>(*fraction);
}

std::string timestamp_from_unix_text(std::string_view unix_seconds) {
  sys_seconds since_epoch;
  try {
    since_epoch = sys_seconds{seconds{std::stoll(std::string(unix_seconds))}};
  } catch (const std::exception&) {
    return {};
  }
  // Converting to the clock's finer ticks would overflow.
  if (!clock_holds(since_epoch)) return {};
  return format_timestamp(since_epoch);
}

}  // namespace vesk
