// Timestamps: UTC, RFC 3339, whole seconds, suffix Z, always twenty characters.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

std::string now_timestamp();
std::string format_timestamp(std::chrono::system_clock::time_point time);
// Seconds since the epoch as git prints them ("%ct"), as a timestamp; "" when unreadable.
std::string timestamp_from_unix_text(std::string_view unix_seconds);
// Reads RFC 3339 with any offset ("Z", "z", "+02:00", fractions allowed). Anything else, or a
// time the system clock cannot hold, gives nullopt.
std::optional<std::chrono::system_clock::time_point> parse_timestamp(std::string_view text);

}  // namespace vesk
