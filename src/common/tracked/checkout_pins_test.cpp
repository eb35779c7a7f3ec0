// A seed an older version made gets its checkouts pinned on first use: the links its
// worktrees hold become plain files, and nothing outside them changes.
#include "common/tracked/checkout_pins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/symlink.h"
#include "support/sync_repos.h"
#include "support/test_support.h"
#include "vesk/tracked/tracked_repo.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

using test::git_ok;

TEST(CheckoutPins, AnOlderSeedsLinksBecomePlainFilesAndGitSeesNoChange) {
  test::IsolatedGitConfig config;
  test::ScopedDataHome home;
  const auto worktree = ensure_worktree("brisk");
  ASSERT_TRUE(worktree.ok()) << worktree.error().debug();
  const fs::path& wt = worktree.value();
  const fs::path seed = home.path() / "psyches" / "tracked" / "seed";
  // What an older version left: git's default, links checked out as links.
  git_ok(seed, {"config", "--unset", "core.symlinks"});
  fs::remove(seed / "info" / "attributes");

  const test::TempDir outside;
  const fs::path target = outside / "bashrc";
  test::write_file(target, "the user's own file\n");
  MAKE_SYMLINK_OR_SKIP(target, wt / "notes.md");
  fs::create_directories(wt / "sub");
  MAKE_SYMLINK_OR_SKIP(outside.path(), wt / "sub" / "away");
  git_ok(wt, {"add", "notes.md", "sub/away"});
  git_ok(wt, {"commit", "-q", "-m", "links"});
  // The agent's own link, never committed, is not vesk's to change.
  MAKE_SYMLINK_OR_SKIP(target, wt / "draft.md");

  ASSERT_TRUE(ensure_tracked_repo().ok());

  EXPECT_EQ(git_ok(seed, {"config", "core.symlinks"}), "false");
  EXPECT_EQ(test::read_file(seed / "info" / "attributes"), PINNED_ATTRIBUTES);
  for (const char* path : {"notes.md", "sub/away"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(wt / path)));
  }
  EXPECT_EQ(test::read_file(wt / "notes.md"), target.string());
  EXPECT_EQ(test::read_file(wt / "sub" / "away"), outside.path().string());
  EXPECT_TRUE(fs::is_symlink(wt / "draft.md"));
  EXPECT_EQ(git_ok(wt, {"status", "--porcelain"}), "?? draft.md");
  EXPECT_EQ(test::read_file(target), "the user's own file\n");
  EXPECT_EQ(fs::directory_iterator(outside.path())->path(), target);

  // Pinned once: later uses read one file and run no git.
  test::RecordingGit log(test::RecordingGit::Then::RunRealGit);
  ASSERT_TRUE(ensure_tracked_repo().ok());
  EXPECT_EQ(log.calls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk
