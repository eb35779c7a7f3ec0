// Running the vesk executable in a sandboxed HOME, for the tests that start it as a user's
// hooks would: the host's two files under <home>/.claude, and the command with the sandbox's
// environment.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/time_limit_factor.h"
#include "platform/process.h"
#include "support/build_paths.h"

namespace vesk::test {

// How long one run of the vesk executable may take before it is killed; scaled by the
// environment's time-limit factor, as the git commands it runs are.
inline const std::chrono::nanoseconds CLI_TIMEOUT = scaled_time_limit(std::chrono::seconds{20});

inline constexpr std::string_view LIVE_AGENT_IDS_TEXT = R"({"ids":[],"last_used":""})";

// The host settings text naming the executable at `exe_path`, backslashes turned into
// slashes and nothing else changed or escaped. One line, no line break at the end.
std::string sandbox_settings_text(std::string_view exe_path);

// Writes <home>/.claude/settings.json (naming this build's vesk) and
// <home>/.claude/LIVE_AGENT_IDS.json, creating the directory.
std::error_code write_host_files(const std::filesystem::path& home);

// `program` (this build's vesk unless given) with the sandbox's environment on top of the
// test process's own: HOME and USERPROFILE are the sandbox, ZEM_HOME is <home>/.zem,
// ZEM_TRACE is removed. All three standard streams are piped. No arguments, input, working
// directory or time limit yet.
platform::ProcessCommand vesk_command(const std::filesystem::path& home,
                                      std::string program = cli_exe_path());

}  // namespace vesk::test
