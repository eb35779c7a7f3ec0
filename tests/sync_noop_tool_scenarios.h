// The bodies of the two sync_noop scenarios that run the vesk executable in a sandbox. They
// take the program to run and its time limit, so that the program's own tests can hold
// them against stand-ins that break each promise; the sync_noop program gives them vesk and
// CLI_TIMEOUT.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "common/sync_fixtures.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "support/test_support.h"
#include "sync_noop.h"
#include "vesk/sync_settings.h"

namespace vesk::test {

// The program a scenario runs in vesk's place, and how long one run of it may take.
struct ToolUnderTest {
  std::string program = cli_exe_path();
  std::chrono::nanoseconds time_limit = CLI_TIMEOUT;
};

inline void async_pull_subcommand_is_silent(const ToolUnderTest& tool = {}) {
  const TempDir sandbox;
  const std::filesystem::path& home = sandbox.path();
  ASSERT_NO_FATAL_FAILURE(prepare_sandbox(home));

  platform::ProcessCommand command = cli_command(home, tool.program);
  command.args = {"sync-pull-async", "--agent", "brisk"};
  command.timeout = tool.time_limit;
  const auto run = platform::run_process(command);
  ASSERT_TRUE(run.ok()) << "failed to run vesk sync-pull-async: " << run.error().describe();

  const int code = run.value().status.code.value_or(-1);
  ASSERT_EQ(code, 0) << "sync-pull-async must always exit 0 (D-14 fire-and-forget)";

  const std::string err = decode_utf8_lossy(run.value().err);
  if (sync_fired(err)) {
    FAIL() << "no-op sync-pull-async must fire NO sync subprocess; got stderr: " << err;
  }

  const std::filesystem::path worktree = home / ".zem" / "psyches" / "tracked" / "agents" / "brisk";
  if (rebase_merge_exists(worktree)) {
    FAIL() << "no rebase state expected after a no-op async pull";
  }
}

inline void hook_prompt_subcommand_is_silent(const ToolUnderTest& tool = {}) {
  const TempDir sandbox;
  const std::filesystem::path& home = sandbox.path();
  ASSERT_NO_FATAL_FAILURE(prepare_sandbox(home));

  platform::ProcessCommand command = cli_command(home, tool.program);
  command.args = {"hook-prompt"};
  command.input = R"({"hook_event_name":"UserPromptSubmit","prompt":"hello","cwd":"."})";
  command.timeout = tool.time_limit;
  const auto run = platform::run_process(command);
  ASSERT_TRUE(run.ok()) << "failed to run vesk hook-prompt: " << run.error().describe();

  const int code = run.value().status.code.value_or(-1);
  ASSERT_EQ(code, 0) << "hook-prompt must exit 0 on the no-op path";

  const std::string err = decode_utf8_lossy(run.value().err);
  if (sync_fired(err)) {
    FAIL() << "no-op hook-prompt must fire NO sync subprocess; got stderr: " << err;
  }

  SyncSettings settings;
  {
    std::optional<DataHomeGuard> guard;
    ASSERT_NO_FATAL_FAILURE(guard.emplace(home / ".zem"));
    settings = load_sync_settings();
  }  // ZEM_HOME is restored before anything is checked.

  ASSERT_EQ(settings.consecutive_failures, 0u)
      << "hook-prompt no-op must not record any sync failure";
  if (settings.last_failure_reason) {
    FAIL() << "no sync failure reason expected on no-op hook-prompt";
  }
}

}  // namespace vesk::test
