// Which worktree names lead outside the worktree or into its git directory.
#include "common/worktree_path.h"

#include <gtest/gtest.h>

#include "support/symlink.h"
#include "support/test_support.h"

namespace vesk {
namespace {

using Kind = WorktreePathHazard::Kind;

// ".git. ." loses its last dot, the blank and the other dot before it is compared, which shows
// that mixed endings are trimmed one character at a time.
TEST(WorktreePath, GitsOwnNameInAnyFormGitReadsItIn) {
  for (const char* name : {".git", ".GIT", ".Git", ".git.", ".git ", ".git. .", "git~1", "GIT~1"}) {
    EXPECT_TRUE(is_git_dir_name(name)) << name;
  }
  // Near misses: a longer or shorter name must not match, nor a name that trims to nothing, nor
  // another short-name number.
  for (const char* name : {"git", ".gitx", "x.git", ".gitattributes", ".gi", "", "git~2"}) {
    EXPECT_FALSE(is_git_dir_name(name)) << name;
  }
}

TEST(WorktreePath, EachPartIsLookedAtWithoutFollowingLinks) {
  const test::TempDir wt;
  const test::TempDir outside;
  // The file behind the links really exists, so a check that followed them would find a plain file
  // and report no hazard, and the cases below would fail.
  test::write_file(outside / "victim.txt", "x");
  fs::create_directories(wt / "sub" / "deeper");
  test::write_file(wt / "sub" / "notes.md", "x");
  test::write_file(wt / "plain", "x");
  MAKE_SYMLINK_OR_SKIP(outside.path(), wt / "away");
  MAKE_SYMLINK_OR_SKIP(outside.path(), wt / "sub" / "deeper" / "away");
  MAKE_SYMLINK_OR_SKIP(outside / "victim.txt", wt / "sub" / "link.md");

  // `where` is compared only when a hazard is expected; the cases without one leave it empty.
  const struct {
    const char* path;
    std::optional<Kind> kind;
    const char* where;
  } cases[] = {
      {"sub/notes.md", std::nullopt, ""},
      {"missing/notes.md", std::nullopt, ""},
      {"plain/beyond", std::nullopt, ""},  // a file: nothing lies beyond it
      {"away/victim.txt", Kind::LinkOnTheWay, "away"},
      {"sub/deeper/away/victim.txt", Kind::LinkOnTheWay, "sub/deeper/away"},
      {"away", Kind::Link, "away"},
      {"sub/link.md", Kind::Link, "sub/link.md"},
      {".git", Kind::GitDir, ".git"},
      {"sub/.GIT/config", Kind::GitDir, "sub/.GIT"},
      // The git directory is named before a link that leads to it is looked at.
      {"away/.git", Kind::GitDir, "away/.git"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto hazard = worktree_path_hazard(wt.path(), c.path);
    // An ASSERT, since the lines below read both optionals: past it either both hold a value or
    // neither does, and the `continue` takes the second case.
    ASSERT_EQ(hazard.has_value(), c.kind.has_value());
    if (!hazard) continue;
    EXPECT_EQ(hazard->kind, *c.kind);
    EXPECT_EQ(hazard->where, c.where);
  }
}

}  // namespace
}  // namespace vesk
