// Times and durations in the short words the commands print and read: waits, time past,
// retry times, and the durations given to "remind-later".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::cli {

// A wait as a short phrase: "in 45 s", "in 4 min", "in 3 h", "in 2 d" (rounded up, so a
// wait never reads as zero); "now" when nothing is left to wait.
std::string time_until_text(std::chrono::seconds wait);

// Time past as a short phrase: "just now", "45 s ago", "3 min ago", "2 h ago", "4 d ago"
// (rounded down). A time in the future (a clock set differently) reads as "just now".
std::string time_ago_text(std::chrono::seconds elapsed);

// How long ago an RFC 3339 time was, in words; the text itself when it cannot be read.
std::string time_ago_text(std::string_view timestamp, std::chrono::system_clock::time_point now);

// "2025-03-04 05:06 UTC (in 4 min)" for a stored timestamp; the text itself when unreadable.
std::string retry_time_words(std::string_view timestamp, std::chrono::system_clock::time_point now);

// "45s", "30m", "2h", "1d": a positive whole number and a unit; nullopt for anything else.
std::optional<std::chrono::seconds> parse_duration(std::string_view text);

// A point in time as a user gives one: an RFC 3339 time ("2025-03-04T05:06:07Z", any offset)
// or a time ago, a duration as parse_duration reads it ("2h": two hours before `now`);
// nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> parse_time_words(
    std::string_view text, std::chrono::system_clock::time_point now);

}  // namespace vesk::cli
