// How much longer than its set limit a git run may take. Systems that start processes slowly
// (an emulator such as Wine takes a few hundred milliseconds per process, and one git command
// can start several) set VESK_TIME_LIMIT_FACTOR; everyone else keeps the limits as they are.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/env.h"

namespace vesk {

inline constexpr int MAX_TIME_LIMIT_FACTOR = 10;

// The factor a value of VESK_TIME_LIMIT_FACTOR gives: a whole number from 1 to 10 written
// in plain digits; 1 for anything else, also when the variable is absent.
int time_limit_factor_from(const platform::EnvValue& value);

// The factor of this process's environment, read on every call.
int time_limit_factor();

// `limit` times the factor of this process's environment.
std::chrono::nanoseconds scaled_time_limit(std::chrono::nanoseconds limit);

}  // namespace vesk
