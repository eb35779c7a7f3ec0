// Shared sync_noop fixtures.
#include "common/sync_fixtures.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "common/git_dir.h"
#include "platform/file_info.h"
#include "platform/file_io.h"

namespace vesk::test {
// Starts git as a child process and reduces each run to what a scenario asks about. The probe
// discards git's output and looks only at whether it started and succeeded; remotes_of builds on
// run_git_in, which captures the output. The rebase check starts no process and looks at the file
// system instead.
bool git_available() {
  platform::ProcessCommand command;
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
    // FAIL() returns without a value, which does not compile in a function that returns one, so a
    // void lambda holds it and the next line does the real return.
    [&] { FAIL() << "called unwrap on a missing value: directory path is not valid text"; }();
    return {};
  }
  platform::ProcessCommand command;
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

bool rebase_merge_exists(const std::filesystem::path& worktree) {
  const auto git_dir = worktree_git_dir(worktree);
  return git_dir && platform::path_exists(*git_dir / "rebase-merge");
}

}  // namespace vesk::test
