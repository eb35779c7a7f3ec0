// A data home whose path is not ASCII: bootstrap, the agent's worktree and a payload commit
// of a file with a non-ASCII name, end to end. On Windows such a path reaches git only
// through the wide system calls, so every conversion on the way is exercised.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "vesk/path_text.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/tracked_repo.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

using test::git_ok;

TEST(NonAsciiPaths, ADataHomeAndWorktreeWithNonAsciiNamesBootstrapCommitAndAreReused) {
  test::IsolatedGitConfig config;
  const test::TempDir dir;
  // Accented Latin letters, CJK ideographs and an emoji (a surrogate pair in UTF-16).
  const fs::path home = dir.path() / path_from_text("d\u00e9j\u00e0 \u65e5\u672c \U0001F600");
  fs::create_directories(home);
  const test::DataHomeGuard guard(home);

  const auto worktree = ensure_worktree("brisk");
  ASSERT_TRUE(worktree.ok()) << worktree.error().debug();
  EXPECT_EQ(worktree.value(), home / "psyches" / "tracked" / "agents" / "brisk");
  EXPECT_EQ(git_ok(worktree.value(), {"rev-parse", "--abbrev-ref", "HEAD"}), "a-brisk");

  const std::string name = "caf\u00e9 \u00fcber.md";
  test::write_file(worktree.value() / path_from_text(name), "cr\u00e8me\n");
  const auto committed = commit_agent_payload("brisk", {name}, "notes \u00e9t\u00e9");
  ASSERT_TRUE(committed.ok()) << committed.error().debug();

  EXPECT_EQ(git_ok(worktree.value(),
                   {"-c", "core.quotePath=false", "show", "--format=%s", "--name-only", "HEAD"}),
            "notes \u00e9t\u00e9\n\n" + name);
  EXPECT_EQ(git_ok(worktree.value(), {"show", "HEAD:" + name}), "cr\u00e8me");
  EXPECT_EQ(git_ok(worktree.value(), {"status", "--porcelain"}), "");

  // The second call finds the same worktree through the seed's records of it.
  const auto again = ensure_worktree("brisk");
  ASSERT_TRUE(again.ok()) << again.error().debug();
  EXPECT_EQ(again.value(), worktree.value());
  EXPECT_EQ(git_ok(again.value(), {"rev-list", "--count", "a-brisk"}), "2");
}

}  // namespace
}  // namespace vesk
