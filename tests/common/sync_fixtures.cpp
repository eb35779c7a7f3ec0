// Shared sync_noop fixtures.
#include "common/sync_fixtures.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/file_info.h"
#include "platform/file_io.h"

namespace vesk::test {
namespace {

// The path named by the text of a `.git` file, read as git reads it: the text begins with
// this prefix, and the rest, without the line ends at its end, is the path.
std::optional<std::filesystem::path> gitdir_pointer_target(std::string_view text) {
  constexpr std::string_view prefix = "gitdir: ";
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  while (text.ends_with('\n') || text.ends_with('\r')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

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

std::optional<std::filesystem::path> worktree_git_dir(const std::filesystem::path& worktree) {
  const std::filesystem::path dot_git = worktree / ".git";
  const auto info = platform::file_info(dot_git, platform::LinkMode::Follow);
  if (!info.ok()) return std::nullopt;
  if (info.value().kind == platform::FileKind::Directory) return dot_git;
  if (info.value().kind != platform::FileKind::Regular) return std::nullopt;

  const auto text = platform::read_whole_file(dot_git);
  if (!text.ok()) return std::nullopt;
  const auto target = gitdir_pointer_target(text.value());
  if (!target) return std::nullopt;
  // git resolves a relative pointer against the directory holding the `.git` file.
  return target->is_absolute() ? *target : worktree / *target;
}

bool rebase_merge_exists(const std::filesystem::path& worktree) {
  const auto git_dir = worktree_git_dir(worktree);
  return git_dir && platform::path_exists(*git_dir / "rebase-merge");
}

}  // namespace vesk::test
