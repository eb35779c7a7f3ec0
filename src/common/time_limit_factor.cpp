/*
 * Reads the environment variable's text digit by digit into a multiplier for time limits, where
 * any unusable value gives 1.
 */
#include "common/time_limit_factor.h"

namespace vesk {

int time_limit_factor_from(const platform::EnvValue& value) {
  if (!value.is_text()) return 1;
  const std::string_view text = value.text;
  // With at most two digits, factor cannot exceed 99, so the loop cannot overflow.
  if (text.empty() || text.size() > 2) return 1;
  int factor = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 1;
    factor = factor * 10 + (c - '0');
  }
  return factor >= 1 && factor <= MAX_TIME_LIMIT_FACTOR ? factor : 1;
}

int time_limit_factor() {
  return time_limit_factor_from(platform::read_env("VESK_TIME_LIMIT_FACTOR"));
}

std::chrono::nanoseconds scaled_time_limit(std::chrono::nanoseconds limit) {
  return limit * time_limit_factor();
}

}  // namespace vesk
