// The sandbox fixture of the sync_noop program: the host files written into a scenario's
// sandbox, the command that runs the vesk executable in it, and the check for sync markers
// on the tool's stderr. Files are written with the shared write_bytes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/time_limit_factor.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace vesk::test {

// How long one run of the vesk executable may take before it is killed; scaled by the
// environment's time-limit factor, as the git commands it runs are.
inline const std::chrono::nanoseconds CLI_TIMEOUT = scaled_time_limit(std::chrono::seconds{20});

// Texts that show a sync step ran (or tried to); tested in this order, case-sensitive.
inline constexpr std::array<std::string_view, 8> SYNC_MARKERS{
    "sync-pull", "fetch origin", "rebase",     "push origin",
    "git fetch", "git push",     "remote-404", "FAILING",
};

inline constexpr std::string_view LIVE_AGENT_IDS_TEXT = R"({"ids":[],"last_used":""})";

// True when any marker occurs in `text`.
inline bool sync_fired(std::string_view text) {
  for (std::string_view marker : SYNC_MARKERS) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// The host settings text naming the executable at `exe_path`, backslashes turned into
// slashes and nothing else changed or escaped. One line, no line break at the end.
inline std::string sandbox_settings_text(std::string_view exe_path) {
  std::string slashed(exe_path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  return R"({"env":{"VESK":")" + slashed + R"(","LIVE":")" + slashed + R"( live"},"hooks":{}})";
}

// Writes <home>/.claude/settings.json and <home>/.claude/LIVE_AGENT_IDS.json. Records a
// fatal failure on any I/O error.
inline void prepare_sandbox(const std::filesystem::path& home) {
  const std::filesystem::path claude = home / ".claude";
  std::error_code ec;
  std::filesystem::create_directories(claude, ec);
  ASSERT_FALSE(ec) << "unexpected error: " << ec.message();
  ec = write_bytes(claude / "settings.json", sandbox_settings_text(CLI_EXE_PATH));
  ASSERT_FALSE(ec) << "unexpected error: " << ec.message();
  ec = write_bytes(claude / "LIVE_AGENT_IDS.json", LIVE_AGENT_IDS_TEXT);
  ASSERT_FALSE(ec) << "unexpected error: " << ec.message();
}

// The vesk executable with the sandbox's environment on top of the test process's own: HOME
// and USERPROFILE are the sandbox, ZEM_HOME is <home>/.zem, ZEM_TRACE is removed. All three
// standard streams are piped. No arguments, input or time limit yet. The program's own tests
// give another `program` in vesk's place.
inline platform::ProcessCommand cli_command(const std::filesystem::path& home,
                                            std::string program = CLI_EXE_PATH) {
  platform::ProcessCommand command;
  command.program = std::move(program);
  command.env_set = {{"HOME", home.string()},
                     {"USERPROFILE", home.string()},
                     {"ZEM_HOME", (home / ".zem").string()}};
  command.env_remove = {"ZEM_TRACE"};
  command.stdin_mode = platform::StreamMode::Pipe;
  command.stdout_mode = platform::StreamMode::Pipe;
  command.stderr_mode = platform::StreamMode::Pipe;
  return command;
}

}  // namespace vesk::test
