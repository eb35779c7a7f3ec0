// Tests of the shared sync_noop fixtures: the ZEM_HOME guard, the git probe, the remote
// listing and the lookup of a worktree's rebase state.
#include "common/sync_fixtures.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/git_dir.h"
#include "platform/env.h"
#include "platform/file_info.h"
#include "support/stand_in_program.h"
#include "support/sync_repos.h"
#include "support/test_support.h"

namespace vesk::test {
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
  const StandInProgram broken("git", {"exit", "3"});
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

// What git itself takes as the git directory of `worktree`, or nullopt when git finds none.
std::optional<fs::path> git_dir_by_git(const fs::path& worktree) {
  const GitRun run = git_in(worktree, {"rev-parse", "--absolute-git-dir"});
  if (run.exit_code != 0) return std::nullopt;
  return fs::path(run.out);
}

// The fixture finds a git directory exactly when git does, and the same one.
void expect_git_dir_as_git_finds_it(const fs::path& worktree) {
  const std::optional<fs::path> found = worktree_git_dir(worktree);
  const std::optional<fs::path> by_git = git_dir_by_git(worktree);
  ASSERT_EQ(found.has_value(), by_git.has_value());
  if (found) {
    EXPECT_EQ(fs::canonical(*found), fs::canonical(*by_git));
  }
}

// Commits two versions of one file, one on a new branch and one on the current branch, and
// rebases the current branch onto the other: the rebase stops at the conflict.
void stop_rebase_on_conflict(const fs::path& worktree) {
  git_ok(worktree, {"checkout", "-q", "-b", "upstream"});
  commit_file(worktree, "notes.md", "upstream line\n", "upstream notes");
  git_ok(worktree, {"checkout", "-q", "-"});
  commit_file(worktree, "notes.md", "local line\n", "local notes");
  const GitRun rebase = git_in(worktree, {"rebase", "upstream"});
  ASSERT_NE(rebase.exit_code, 0) << "the rebase was expected to stop: " << rebase.err;
}

TEST(SyncFixtures, RebaseMergeExistsFindsTheStateOfARebaseStoppedInALinkedWorktree) {
  const ScopedGitIsolation isolation;
  const RepoDir dir;
  const fs::path root = make_root_repo(dir / "root.git");
  const fs::path worktree = make_agent_worktree(dir.path(), root, "brisk", "a-brisk");

  ASSERT_TRUE(fs::is_regular_file(worktree / ".git"));
  expect_git_dir_as_git_finds_it(worktree);
  EXPECT_FALSE(rebase_merge_exists(worktree));

  ASSERT_NO_FATAL_FAILURE(stop_rebase_on_conflict(worktree));
  EXPECT_TRUE(rebase_merge_exists(worktree));
  EXPECT_TRUE(platform::path_exists(dir / "seed" / "worktrees" / "brisk" / "rebase-merge"));
  // `.git` is a file here, so nothing can ever exist below it.
  EXPECT_FALSE(platform::path_exists(worktree / ".git" / "rebase-merge"));

  git_ok(worktree, {"rebase", "--abort"});
  EXPECT_FALSE(rebase_merge_exists(worktree));
}

TEST(SyncFixtures, RebaseMergeExistsFindsTheStateOfARebaseStoppedInAPlainRepository) {
  const ScopedGitIsolation isolation;
  const TempDir repo;
  git_ok(repo.path(), {"init", "-q", "-b", "main"});
  commit_file(repo.path(), "base.md", "base\n", "base");

  EXPECT_EQ(worktree_git_dir(repo.path()), repo / ".git");
  expect_git_dir_as_git_finds_it(repo.path());
  EXPECT_FALSE(rebase_merge_exists(repo.path()));

  ASSERT_NO_FATAL_FAILURE(stop_rebase_on_conflict(repo.path()));
  EXPECT_TRUE(rebase_merge_exists(repo.path()));

  git_ok(repo.path(), {"rebase", "--abort"});
  EXPECT_FALSE(rebase_merge_exists(repo.path()));
}

TEST(SyncFixtures, WorktreeGitDirReadsTheGitFilePointerAsGitDoes) {
  const ScopedGitIsolation isolation;
  const RepoDir dir;
  const fs::path root = make_root_repo(dir / "root.git");
  const fs::path worktree = make_agent_worktree(dir.path(), root, "brisk", "a-brisk");
  const fs::path git_dir = dir / "seed" / "worktrees" / "brisk";
  const std::string absolute = git_dir.string();

  struct Case {
    std::string pointer;            // the whole text of the worktree's `.git` file
    std::optional<fs::path> found;  // nullopt: no git directory
    bool as_git = true;             // git finds the same directory (or none)
  };
  const Case cases[] = {
      {"gitdir: " + absolute + "\n", git_dir},
      {"gitdir: " + absolute, git_dir},
      {"gitdir: " + absolute + "\r\n", git_dir},
      {"gitdir: ../../seed/worktrees/brisk\n", worktree / "../../seed/worktrees/brisk"},
      {"gitdir: \n", std::nullopt},
      // git wants the blank after the colon; the library, which only looks for state, does not.
      {"gitdir:" + absolute + "\n", git_dir, false},
      {"GITDIR: " + absolute + "\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pointer: \"" + c.pointer + "\"");
    write_file(worktree / ".git", c.pointer);
    EXPECT_EQ(worktree_git_dir(worktree), c.found);
    if (c.as_git) expect_git_dir_as_git_finds_it(worktree);
  }
}

TEST(SyncFixtures, WorktreeGitDirIsAbsentWithoutAGitEntry) {
  const TempDir dir;
  EXPECT_EQ(worktree_git_dir(dir / "missing"), std::nullopt);
  EXPECT_EQ(worktree_git_dir(dir.path()), std::nullopt);
  EXPECT_FALSE(rebase_merge_exists(dir / "missing"));
  EXPECT_FALSE(rebase_merge_exists(dir.path()));
}

}  // namespace
}  // namespace vesk::test
