#include "cli/commit_request.h"

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

TEST(CommitRequest, TheDefaultSubjectNamesAFewFilesAndCountsTheRest) {
  EXPECT_EQ(default_commit_subject({"notes.md"}), "update notes.md");
  EXPECT_EQ(default_commit_subject({"notes.md", "todo.md"}), "update notes.md, todo.md");
  EXPECT_EQ(default_commit_subject({"a", "b", "c", "d", "e"}), "update a, b, c and 2 more");
}

TEST(CommitRequest, OnlyFilesOutsideTheWorktreeAreRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "the cases are spelled as POSIX paths; on Windows a rooted path without a "
                  "drive letter is not absolute";
#endif
  const std::filesystem::path worktree = "/data/psyches/tracked/agents/brisk";
  for (const std::string inside :
       {"notes.md", "sub/../notes.md", "./x", "/data/psyches/tracked/agents/brisk/n.md"}) {
    EXPECT_EQ(file_outside_worktree("brisk", {inside}, worktree), std::nullopt) << inside;
  }
  for (const std::string outside : {"../calm/notes.md", "/etc/passwd", "sub/../../x"}) {
    const auto refused = file_outside_worktree("brisk", {"notes.md", outside}, worktree);
    ASSERT_TRUE(refused.has_value()) << outside;
    EXPECT_EQ(*refused, "\"" + outside + "\" is outside the worktree of agent brisk (" +
                            worktree.string() +
                            "); write the file there and name it relative to that directory");
  }
}

}  // namespace
}  // namespace vesk::cli
