/*
 * Lays out by hand, in a temporary directory, the files git would leave for a linked worktree,
 * then checks what the readers in git_dir make of them; git itself is not run. A worktree's ".git"
 * file points at an entry under seed/worktrees, whose "commondir" leads back to seed, where the
 * loose refs lie.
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
  write_file(entry / "commondir", "../..\n");

  const fs::path common = common_git_dir(entry);
  // Joining "../.." to seed/worktrees/brisk normalizes to "seed/", which as a path is not equal to
  // "seed", so this fails if the separator stays.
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

  // Two levels up from agents/brisk is the temporary root. The result keeps its ".." parts, hence
  // the normalizing before the comparison.
  write_file(worktree / ".git", "gitdir: ../../seed/worktrees/brisk\n");
  ASSERT_TRUE(worktree_git_dir(worktree).has_value());
  EXPECT_EQ(worktree_git_dir(worktree)->lexically_normal(), entry.lexically_normal());

  write_file(worktree / ".git", "gitdir: " + entry.generic_string() + "\r\n");
  EXPECT_EQ(worktree_git_dir(worktree), entry);
}

// A loose ref is read from its file in the shared git directory; a packed one, a missing one
// or a name that is no ref is left to git.
TEST(RefCommitFromFiles, ReadsALooseRefOfTheSharedGitDirectoryOnly) {
  TempDir dir;
  const fs::path worktree = dir.path() / "agents" / "brisk";
  const fs::path entry = dir.path() / "seed" / "worktrees" / "brisk";
  fs::create_directories(worktree);
  fs::create_directories(entry);
  write_file(worktree / ".git", "gitdir: " + entry.generic_string() + "\n");
  write_file(entry / "commondir", "../..\n");
  const std::string id = "0123456789abcdef0123456789abcdef01234567";
  fs::create_directories(dir.path() / "seed" / "refs" / "remotes" / "origin");
  write_file(dir.path() / "seed" / "refs" / "remotes" / "origin" / "a-brisk", id + "\n");
  // Holds a valid id for a-calm, so the absent result below shows that packed-refs is not
  // consulted.
  write_file(dir.path() / "seed" / "packed-refs", id + " refs/remotes/origin/a-calm\n");

  EXPECT_EQ(ref_commit_from_files(worktree, "refs/remotes/origin/a-brisk"), id);
  EXPECT_EQ(ref_commit_from_files(worktree, "refs/remotes/origin/a-calm"), std::nullopt);
  EXPECT_EQ(ref_commit_from_files(worktree, "refs/remotes/origin/a-none"), std::nullopt);
  // Refused for its ".." before the worktree is looked at.
  EXPECT_EQ(ref_commit_from_files(worktree, "refs/../seed/refs/remotes/origin/a-brisk"),
            std::nullopt);
  EXPECT_EQ(ref_commit_from_files(worktree, "HEAD"), std::nullopt);
  EXPECT_EQ(ref_commit_from_files(dir.path() / "nowhere", "refs/remotes/origin/a-brisk"),
            std::nullopt);
}

}  // namespace
}  // namespace vesk
