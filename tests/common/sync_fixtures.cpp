// Shared sync_noop fixtures.
#include "common/sync_fixtures.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/env.h"

namespace vesk::testing {
namespace {

constexpr const char* DATA_HOME_VARIABLE = "ZEM_HOME";

}  // namespace

DataHomeGuard::DataHomeGuard(const std::filesystem::path& home) {
  const platform::EnvValue current = platform::read_env(DATA_HOME_VARIABLE);
  if (current.is_text()) previous_ = current.text;
  auto set = platform::set_env(DATA_HOME_VARIABLE, home.string());
  if (!set.ok()) {
    [&] { FAIL() << "failed to set environment variable ZEM_HOME: " << set.error().message(); }();
  }
}

DataHomeGuard::~DataHomeGuard() {
  if (previous_) {
    (void)platform::set_env(DATA_HOME_VARIABLE, *previous_);
  } else {
    (void)platform::remove_env(DATA_HOME_VARIABLE);
  }
}

bool git_available() {
  platform::ProcessSpec command;
  command.program = "git";
  command.args = {"--version"};
  command.stdin_mode = platform::StreamMode::Inherit;
  command.stdout_mode = platform::StreamMode::Null;
  command.stderr_mode = platform::StreamMode::Null;
  const auto run = platform::run_process(command);
  return run.ok() && run.value().status.success();
}

GitRunOutput run_git_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const std::string dir_text = dir.string();
  if (!is_valid_utf8(dir_text)) {
    [&] { FAIL() << "called unwrap on a missing value: directory path is not valid text"; }();
    return {};
  }
  platform::ProcessSpec command;
  command.program = "git";
  command.args = {"-C", dir_text};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.input = std::string();
  const auto run = platform::run_process(command);
  if (!run.ok()) {
    [&] { FAIL() << "git spawn failed: " << run.error().describe(); }();
    return {};
  }
  return {run.value().status, run.value().out, run.value().err};
}

std::string remotes_of(const std::filesystem::path& dir) {
  const GitRunOutput run = run_git_in(dir, {"remote"});
  return trim_white_space(decode_utf8_lossy(run.out));
}

}  // namespace vesk::testing
