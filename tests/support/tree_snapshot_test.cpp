// TreeSnapshot gives back the tree as it was, in place: changed, added and removed entries
// alike.
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vesk::test {
namespace {

TEST(TreeSnapshot, RestoreGivesBackEveryFileAsItWasAndNothingMore) {
  const TempDir dir;
  write_file(dir / "kept.txt", "kept\n");
  fs::create_directories(dir / "sub" / "deeper");
  write_file(dir.path() / "sub" / "deeper" / "file", "deep\n");
  const TreeSnapshot snapshot(dir.path());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    write_file(dir / "kept.txt", "changed\n");
    fs::remove_all(dir / "sub");
    write_file(dir / "added.txt", "added\n");
    fs::create_directories(dir / "new-dir");
    ASSERT_TRUE(snapshot.restore());
    EXPECT_EQ(read_file(dir / "kept.txt"), "kept\n");
    EXPECT_EQ(read_file(dir.path() / "sub" / "deeper" / "file"), "deep\n");
    EXPECT_FALSE(fs::exists(dir / "added.txt"));
    EXPECT_FALSE(fs::exists(dir / "new-dir"));
  }
#ifndef _WIN32
  // Permission bits come back too (a data home is owner-only).
  fs::permissions(dir / "sub", fs::perms::owner_all, fs::perm_options::replace);
  const TreeSnapshot owner_only(dir.path());
  fs::permissions(dir / "sub", fs::perms::all, fs::perm_options::replace);
  ASSERT_TRUE(owner_only.restore());
  EXPECT_EQ(fs::status(dir / "sub").permissions(), fs::perms::owner_all);
#endif
}

}  // namespace
}  // namespace vesk::test
