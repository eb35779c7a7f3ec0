// Tests of the names of files in an agent's worktree and of what stands in the way of a write.
#include "common/tracked/worktree_file.h"

#include <gtest/gtest.h>

#include "support/symlink.h"
#include "support/test_support.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

// Runs a table of names through worktree_file_path and compares either the path or the full
// refusal text. The worktree directory is never created, so the cases also show that the answer
// comes from the names alone.
TEST(WorktreeFile, NamesInsideTheWorktreeBecomeGitsPathsAndOthersAreRefused) {
  const test::TempDir dir;
  const std::filesystem::path worktree = dir / "brisk";
  // The refusals print the worktree through display_path_text, so the expected texts are built
  // with the same function rather than with the raw path.
  const std::string shown = display_path_text(worktree);
  struct Case {
    std::string name;
    std::string path;     // when accepted
    std::string refusal;  // when refused
  };
  // An empty refusal marks a name that must be accepted. The accepted names cover dots, a trailing
  // separator, a "*" kept literally and an absolute name inside the worktree; the refused ones
  // leave the worktree, name the worktree itself or touch ".git" in either case.
  const std::vector<Case> cases = {
      {"notes.md", "notes.md", ""},
      {"./notes/./today.md", "notes/today.md", ""},
      {"notes/../memory.md", "memory.md", ""},
      {"notes/", "notes", ""},
      {"*.md", "*.md", ""},
      {path_text_lossy(worktree / "deep" / "x.md"), "deep/x.md", ""},
      {"../calm/notes.md", "",
       "\"../calm/notes.md\" is outside the worktree of agent brisk (" + shown +
           "); name the file relative to that directory"},
      {path_text_lossy(dir / "other.md"), "",
       "\"" + path_text_lossy(dir / "other.md") + "\" is outside the worktree of agent brisk (" +
           shown + "); name the file relative to that directory"},
      {".", "", "\".\" names the worktree of agent brisk (" + shown + "), not a file in it"},
      {"", "", "\"\" names the worktree of agent brisk (" + shown + "), not a file in it"},
      {".git", "",
       "\".git\" is one of git's own files in the worktree of agent brisk, not a file of the "
       "agent"},
      {"sub/.GIT/config", "",
       "\"sub/.GIT/config\" is one of git's own files in the worktree of agent brisk, not a "
       "file of the agent"},
  };
  for (const Case& c : cases) {
    const auto path = worktree_file_path("brisk", worktree, c.name);
    if (c.refusal.empty()) {
      // ASSERT rather than EXPECT, so that value() is not reached on a refusal; error() is
      // evaluated only when the check fails.
      ASSERT_TRUE(path.ok()) << c.name << ": " << path.error();
      EXPECT_EQ(path.value(), c.path) << c.name;
    } else {
      ASSERT_FALSE(path.ok()) << c.name;
      EXPECT_EQ(path.error(), c.refusal) << c.name;
    }
  }
}

TEST(WorktreeFile, ALinkOnTheWayOrAFileInTheWayIsAnObstacle) {
  const test::TempDir dir;
  const std::filesystem::path worktree = dir / "brisk";
  std::filesystem::create_directories(worktree / "notes");
  std::filesystem::create_directories(dir / "elsewhere");
  test::write_file(worktree / "memory.md", "m\n");
  test::write_file(worktree / "notes" / "today.md", "t\n");
  // This link leads to a directory outside the worktree, where a write to "linked/notes.md" would
  // otherwise land.
  MAKE_SYMLINK_OR_SKIP(dir / "elsewhere", worktree / "linked");
  // The relative target resolves beside the link, to memory.md in the same worktree, so this case
  // shows that a link is refused even when it stays inside.
  MAKE_SYMLINK_OR_SKIP("memory.md", worktree / "alias.md");

  struct Case {
    std::string path;
    std::optional<std::string> obstacle;
  };
  const std::string where = " in the worktree of agent brisk";
  // For "new/dir/file.md" the walk ends at the missing "new" with no obstacle. For
  // "memory.md/x.md" it ends at the first part, which is why that message quotes both the whole
  // path and the part in the way.
  const std::vector<Case> cases = {
      {"memory.md", std::nullopt},
      {"notes/today.md", std::nullopt},
      {"new.md", std::nullopt},
      {"new/dir/file.md", std::nullopt},
      {"linked/notes.md", "\"linked/notes.md\" goes through the symbolic link \"linked\"" + where +
                              "; nothing is written through a link"},
      {"alias.md",
       "\"alias.md\" is a symbolic link" + where + "; nothing is written through a link"},
      {"notes", "\"notes\" is a directory" + where + ", not a file"},
      {"memory.md/x.md", "\"memory.md/x.md\" cannot be written: \"memory.md\" is a file" + where +
                             ", not a directory"},
  };
  for (const Case& c : cases) {
    // Comparing the optionals checks both outcomes at once: nullopt equals only nullopt, and a
    // message must match in full.
    EXPECT_EQ(write_obstacle("brisk", worktree, c.path), c.obstacle) << c.path;
  }
}

}  // namespace
}  // namespace vesk
