// Fixtures shared by the sync_noop scenarios: the git probe, running git in a directory to
// list its remotes, and finding a worktree's rebase state. The scoped ZEM_HOME of the test
// process (DataHomeGuard) comes with the shared test support included here.
//
// Helpers that "abort" record a fatal GoogleTest failure and return; call them inside
// ASSERT_NO_FATAL_FAILURE(...) so the scenario stops there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace vesk::test {

// True when `git --version` (found on PATH) starts and exits 0. Never fails.
bool git_available();

struct GitRunOutput {
  platform::ExitStatus status;
  std::string out;  // raw bytes
  std::string err;  // raw bytes
};

// Runs `git -C <dir> <args...>` with empty stdin and no time limit. Records a fatal failure
// "git spawn failed: ..." when git cannot be started; the exit status is not examined.
GitRunOutput run_git_in(const std::filesystem::path& dir, const std::vector<std::string>& args);

// What `git remote` prints in `dir`, decoded and trimmed. Empty for a directory without
// remotes and for one where git fails.
std::string remotes_of(const std::filesystem::path& dir);

// True when an entry (of any kind, links followed) exists at `rebase-merge` in the git
// directory of `worktree` (worktree_git_dir): a rebase stopped there and was not finished or
// aborted.
bool rebase_merge_exists(const std::filesystem::path& worktree);

}  // namespace vesk::test
