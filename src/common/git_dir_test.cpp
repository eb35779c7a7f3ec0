/*
 * Checks how a worktree's git directory, and the shared directory behind it, are worked out from
 * the files git leaves there. The tests write those files by hand in a temporary directory and
 * never start git, so the path rules alone decide the results.
 */
#include "common/git_dir.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(CommonGitDir, ARelativeCommonDirIsTheDirectoryItselfWithoutATrailingSeparator) {
  TempDir dir;
  const fs::path entry = dir.path() / "seed" / "worktrees" / "brisk";
  fs::create_directories(entry);
  // From seed/worktrees/brisk, "../.." climbs to seed, but normalising the joined path leaves
  // "seed/", whose filename is empty and which does not compare equal to "seed".
  write_file(entry / "commondir", "../..\n");

  const fs::path common = common_git_dir(entry);
  EXPECT_EQ(common, (dir.path() / "seed").lexically_normal());
  EXPECT_TRUE(common.has_filename());
  EXPECT_TRUE(fs::is_directory(common));
}

TEST(CommonGitDir, WithoutACommonDirTheGitDirIsItsOwn) {
  TempDir dir;
  EXPECT_EQ(common_git_dir(dir.path()), dir.path());
}

// git takes a relative pointer from the worktree; where the process happens to run must not
// change the answer.
TEST(WorktreeGitDir, ARelativePointerIsTakenFromTheWorktreeAndAnAbsoluteOneAsWritten) {
  TempDir dir;
  const fs::path worktree = dir.path() / "agents" / "brisk";
  fs::create_directories(worktree);
  const fs::path entry = dir.path() / "seed" / "worktrees" / "brisk";

  write_file(worktree / ".git", "gitdir: ../../seed/worktrees/brisk\n");
  ASSERT_TRUE(worktree_git_dir(worktree).has_value());
  EXPECT_EQ(worktree_git_dir(worktree)->lexically_normal(), entry.lexically_normal());

  // An untrimmed carriage return would end up in the path. Joining an absolute path to the
  // worktree replaces the worktree, so entry comes back without normalising.
  write_file(worktree / ".git", "gitdir: " + entry.generic_string() + "\r\n");
  EXPECT_EQ(worktree_git_dir(worktree), entry);
}

}  // namespace
}  // namespace vesk
