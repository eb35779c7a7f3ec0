// Timestamp texts: UTC in RFC 3339 form with whole seconds and Z, and reading RFC 3339 back.
#include <cstdio>
#include <exception>

#include "vesk/veskery.h"

namespace vesk {
namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;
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
  // A leap second (60) is accepted and counts as the first second of the next minute.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::size_t pos = 19;
  std::chrono::nanoseconds fraction{0};
  if (is_char(text, pos, '.')) {
    ++pos;
    const std::size_t start = pos;
    std::int64_t nanos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past nanoseconds are read but cannot change whole seconds.
      if (pos - start < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
    fraction = std::chrono::nanoseconds{nanos};
  }

  seconds offset{0};
  if (is_char(text, pos, 'Z') || is_char(text, pos, 'z')) {
    ++pos;
  } else if (is_char(text, pos, '+') || is_char(text, pos, '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    const auto offset_hours = digits(text, pos + 1, 2);
    const auto offset_minutes = digits(text, pos + 4, 2);
    if (!offset_hours || !offset_minutes || !is_char(text, pos + 3, ':') || *offset_hours > 23 ||
        *offset_minutes > 59) {
      return std::nullopt;
    }
    offset = seconds{sign * (*offset_hours * 3600 + *offset_minutes * 60)};
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // Whole seconds first: years 0000 to 9999 fit in them, but not necessarily in the clock's
  // finer ticks, so the range is checked before converting.
  const std::chrono::sys_seconds utc = sys_days{date} + std::chrono::hours{*hour} +
                                       std::chrono::minutes{*minute} + seconds{*second} - offset;
  const auto earliest = std::chrono::ceil<seconds>(system_clock::time_point::min()) + seconds{1};
  const auto latest = std::chrono::floor<seconds>(system_clock::time_point::max()) - seconds{1};
  if (utc < earliest || utc > latest) return std::nullopt;
  return std::chrono::time_point_cast<system_clock::duration>(utc) +
         std::chrono::duration_cast<system_clock::duration>(fraction);
}

std::string timestamp_from_unix_text(std::string_view unix_seconds) {
  try {
    const std::chrono::seconds since_epoch{std::stoll(std::string(unix_seconds))};
    return format_timestamp(std::chrono::system_clock::time_point{since_epoch});
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vesk
