// Times and durations in short words.
#include "cli/time_words.h"

#include "vesk/timestamp.h"

namespace vesk::cli {
namespace {

// Converts between times and short words in both directions. Waits are rounded up and ages down,
// so a wait is never understated and an age never overstated. The overloads that take a timestamp
// parse it first and return the text unchanged when that fails; the parsers signal bad input with
// nullopt instead. Division here rounds up for the non-negative amounts it is given: 61 s in
// minutes is (61 + 59) / 60 = 2.
long long count_up(long long amount, long long unit) { return (amount + unit - 1) / unit; }

}  // namespace

std::string time_until_text(std::chrono::seconds wait) {
  const long long s = wait.count();
  if (s <= 0) return "now";
  if (s < 60) return "in " + std::to_string(s) + " s";
  // The unit is chosen after rounding up, so that a wait a second short of a day reads as
  // "in 1 d" like the day itself, never as "in 24 h".
  if (count_up(s, 60) < 60) return "in " + std::to_string(count_up(s, 60)) + " min";
  if (count_up(s, 3600) < 24) return "in " + std::to_string(count_up(s, 3600)) + " h";
  return "in " + std::to_string(count_up(s, 86400)) + " d";
}

// Whole units are cut off, not rounded: 7199 s reads "1 h ago". Zero and negative ages, as from a
// timestamp ahead of the clock, read "just now".
std::string time_ago_text(std::chrono::seconds elapsed) {
  const long long s = elapsed.count();
  if (s <= 0) return "just now";
  if (s < 60) return std::to_string(s) + " s ago";
  if (s < 3600) return std::to_string(s / 60) + " min ago";
  if (s < 86400) return std::to_string(s / 3600) + " h ago";
  return std::to_string(s / 86400) + " d ago";
}

std::string time_ago_text(std::string_view timestamp, std::chrono::system_clock::time_point now) {
  const auto when = parse_timestamp(timestamp);
  if (!when) return std::string(timestamp);
  return time_ago_text(std::chrono::floor<std::chrono::seconds>(now - *when));
}

std::string retry_time_words(std::string_view timestamp,
                             std::chrono::system_clock::time_point now) {
  const auto when = parse_timestamp(timestamp);
  if (!when) return std::string(timestamp);
  // "2025-03-04T05:06:07Z" -> "2025-03-04 05:06 UTC"
  const std::string utc = format_timestamp(*when);
  const auto wait = std::chrono::ceil<std::chrono::seconds>(*when - now);
  // The cuts rely on the fixed layout: characters 0 to 9 are the date, and 11 to 15 the hour and
  // minute.
  return utc.substr(0, 10) + " " + utc.substr(11, 5) + " UTC (" + time_until_text(wait) + ")";
}

std::optional<std::chrono::seconds> parse_duration(std::string_view text) {
  // One unit letter after one to nine digits; the length cap keeps even 999999999 days, counted in
  // seconds, within long long.
  if (text.size() < 2 || text.size() > 10) return std::nullopt;
  long long amount = 0;
  for (const char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    amount = amount * 10 + (c - '0');
  }
  // Zero is refused in every unit, so "0s" is not a duration.
  if (amount == 0) return std::nullopt;
  switch (text.back()) {
    case 's':
      return std::chrono::seconds{amount};
    case 'm':
      return std::chrono::seconds{amount * 60};
    case 'h':
      return std::chrono::seconds{amount * 3600};
    case 'd':
      return std::chrono::seconds{amount * 86400};
    default:
      return std::nullopt;
  }
}

std::optional<std::chrono::system_clock::time_point> parse_time_words(
    std::string_view text, std::chrono::system_clock::time_point now) {
  if (const auto time = parse_timestamp(text)) return time;
  // A bare duration counts back from now: "2h" means two hours ago.
  if (const auto ago = parse_duration(text)) return now - *ago;
  return std::nullopt;
}

}  // namespace vesk::cli
