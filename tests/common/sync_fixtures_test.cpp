// Tests of the shared sync_noop fixtures: the ZEM_HOME guard, the git probe and the remote
// listing.
#include "common/sync_fixtures.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/test_support.h"

namespace vesk::testing {
namespace {

std::optional<std::string> zem_home() {
  const auto value = platform::read_env("ZEM_HOME");
  if (!value.is_text()) return std::nullopt;
  return value.text;
}

void fail_while_guarded() {
  DataHomeGuard guard("/guarded/home");
  EXPECT_EQ(zem_home(), "/guarded/home");
  FAIL() << "scenario failed while guarded";
}

TEST(SyncFixtures, DataHomeGuardRestoresAnAbsentZemHome) {
  const ScopedEnv outer("ZEM_HOME", std::nullopt);
  {
    DataHomeGuard guard("/guarded/home");
    EXPECT_EQ(zem_home(), "/guarded/home");
  }
  EXPECT_EQ(zem_home(), std::nullopt);

  EXPECT_FATAL_FAILURE(fail_while_guarded(), "scenario failed while guarded");
  EXPECT_EQ(zem_home(), std::nullopt);
}

TEST(SyncFixtures, DataHomeGuardRestoresATextZemHome) {
  const ScopedEnv outer("ZEM_HOME", "/previous/home");
  {
    DataHomeGuard guard("/guarded/home");
    EXPECT_EQ(zem_home(), "/guarded/home");
  }
  EXPECT_EQ(zem_home(), "/previous/home");

  EXPECT_FATAL_FAILURE(fail_while_guarded(), "scenario failed while guarded");
  EXPECT_EQ(zem_home(), "/previous/home");
}

TEST(SyncFixtures, GitAvailableFollowsThePath) {
  EXPECT_TRUE(git_available());
  const NoGitOnPath no_git;
  EXPECT_FALSE(git_available());
}

TEST(SyncFixtures, GitAvailableIsFalseForAGitThatFails) {
  const FakeGit broken("exit 3");
  EXPECT_FALSE(git_available());
}

void remotes_without_git() {
  static const TempDir dir;
  (void)remotes_of(dir.path());
}

TEST(SyncFixtures, RunGitInStopsTheTestWhenGitCannotStart) {
  const NoGitOnPath no_git;
  EXPECT_FATAL_FAILURE(remotes_without_git(), "git spawn failed: ");
}

TEST(SyncFixtures, RemotesOfListsRemotesTrimmedAndIsEmptyOutsideARepository) {
  const TempDir dir;
  EXPECT_EQ(remotes_of(dir.path()), "");  // git complains on stderr only

  git_ok(dir.path(), {"init", "-q"});
  EXPECT_EQ(remotes_of(dir.path()), "");
  git_ok(dir.path(), {"remote", "add", "origin", "/nowhere/remote.git"});
  EXPECT_EQ(remotes_of(dir.path()), "origin");
  git_ok(dir.path(), {"remote", "add", "upstream", "/nowhere/other.git"});
  EXPECT_EQ(remotes_of(dir.path()), "origin\nupstream");

  const GitRunOutput run = run_git_in(dir.path(), {"rev-parse", "--is-inside-work-tree"});
  EXPECT_TRUE(run.status.success());
  EXPECT_EQ(run.out, "true\n");
}

}  // namespace
}  // namespace vesk::testing
