/*
 * Pins the wording of default commit subjects and the line between files inside and outside an
 * agent's worktree. The paths are made up and need not exist, because the checks work on names
 * alone. Absolute names are built on a root that suits the platform, so the same cases run on
 * Windows and elsewhere.
 */
#include "cli/commit_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::cli {
namespace {

// Where absolute paths start: on Windows a rooted path needs a drive to be absolute.
#ifdef _WIN32
const std::string ROOT = "C:";
#else
const std::string ROOT;
#endif

TEST(CommitRequest, TheDefaultSubjectNamesAFewFilesAndCountsTheRest) {
  EXPECT_EQ(default_commit_subject({"notes.md"}), "update notes.md");
  EXPECT_EQ(default_commit_subject({"notes.md", "todo.md"}), "update notes.md, todo.md");
  EXPECT_EQ(default_commit_subject({"a", "b", "c", "d", "e"}), "update a, b, c and 2 more");
}

TEST(CommitRequest, OnlyFilesOutsideTheWorktreeAreRefused) {
  const std::filesystem::path worktree = ROOT + "/data/psyches/tracked/agents/brisk";
  // "sub/../notes.md" climbs but stays inside, so a ".." in a name is not enough to refuse it.
  for (const std::string& inside :
       std::vector<std::string>{"notes.md", "sub/../notes.md", "./x",
                                ROOT + "/data/psyches/tracked/agents/brisk/n.md"}) {
    EXPECT_EQ(file_outside_worktree("brisk", {inside}, worktree), std::nullopt) << inside;
  }
  for (const std::string& outside :
       std::vector<std::string>{"../calm/notes.md", ROOT + "/etc/passwd", "sub/../../x"}) {
    // The good file in front shows that the search goes on past it and that the refusal quotes the
    // offending name.
    const auto refused = file_outside_worktree("brisk", {"notes.md", outside}, worktree);
    ASSERT_TRUE(refused.has_value()) << outside;
    EXPECT_EQ(*refused, "\"" + outside + "\" is outside the worktree of agent brisk (" +
                            worktree.string() +
                            "); write the file there and name it relative to that directory");
  }
}

}  // namespace
}  // namespace vesk::cli
