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
  EXPECT_EQ(common, (dir.path() / "seed").lexically_normal());
  EXPECT_TRUE(common.has_filename());
  EXPECT_TRUE(fs::is_directory(common));
}

TEST(CommonGitDir, WithoutACommonDirTheGitDirIsItsOwn) {
  TempDir dir;
  EXPECT_EQ(common_git_dir(dir.path()), dir.path());
}

}  // namespace
}  // namespace vesk
