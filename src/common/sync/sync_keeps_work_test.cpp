// A pull never loses work: uncommitted files come back after the rebase, a machine without a
// git identity can rebase, a rebase that stops is undone at once, and a commit made after a
// pull died mid-rebase lands on the branch. Real data homes sharing one bare remote.
#include <gtest/gtest.h>

#include "support/sync_repos.h"
#include "support/test_support.h"
#include "vesk/sync.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

constexpr const char* AGENT = "brisk";
constexpr const char* BRANCH = "a-brisk";

struct Remote {
  test::ScopedGitIsolation isolation;
  test::RepoDir dir;
  fs::path path = test::make_bare_repo(dir / "remote.git");
};

// One machine: a data home of its own with sync enabled towards the shared remote, and the
// agent's worktree made by the library.
class Machine {
 public:
  explicit Machine(const Remote& remote) {
    ScopedEnv on = use();
    EXPECT_TRUE(update_sync_settings([&](SyncSettings& settings) {
                  settings.state = SyncState::Enabled;
                  settings.remote_url = remote.path.string();
                }).ok());
    auto made = ensure_worktree(AGENT);
    EXPECT_TRUE(made.ok()) << made.error().debug();
    if (made.ok()) worktree_ = made.value();
  }
  ScopedEnv use() const { return ScopedEnv("ZEM_HOME", home_.path().string()); }
  const fs::path& worktree() const { return worktree_; }

  // Writes the file into the worktree and commits it through the library, sync included.
  void commit(const std::string& file, const std::string& contents) const {
    ScopedEnv on = use();
    test::write_file(worktree_ / file, contents);
    const auto committed = commit_agent_payload(AGENT, {file}, "add " + file);
    EXPECT_TRUE(committed.ok()) << committed.error().debug();
  }
  GitOutcome pull() const {
    ScopedEnv on = use();
    return sync_pull(BRANCH, worktree_);
  }
  std::string subjects() const { return test::git_ok(worktree_, {"log", "--format=%s", BRANCH}); }
  std::string git_dir() const {
    return test::git_ok(worktree_, {"rev-parse", "--absolute-git-dir"});
  }
  // The worktree is on its branch, not mid-rebase, and holds no unmerged entry.
  void expect_on_branch_and_clean_index() const {
    EXPECT_EQ(test::git_ok(worktree_, {"symbolic-ref", "--short", "HEAD"}), BRANCH);
    EXPECT_FALSE(rebase_in_progress(worktree_));
    EXPECT_EQ(test::git_ok(worktree_, {"diff", "--name-only", "--diff-filter=U"}), "");
  }

 private:
  test::TempDir home_;
  fs::path worktree_;
};

bool contains_line(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

TEST(SyncKeepsWork, UncommittedAndUntrackedFilesSurviveAPull) {
  const Remote remote;
  const Machine a(remote);
  const Machine b(remote);
  b.commit("notes.md", "from b\n");
  a.commit("other.md", "from a\n");

  test::write_file(b.worktree() / "notes.md", "edited, not committed\n");
  test::write_file(b.worktree() / "draft.md", "never committed\n");
  ASSERT_TRUE(b.pull().ok());

  EXPECT_TRUE(contains_line(b.subjects(), "add other.md"));
  EXPECT_EQ(test::read_file(b.worktree() / "notes.md"), "edited, not committed\n");
  EXPECT_EQ(test::read_file(b.worktree() / "draft.md"), "never committed\n");
  EXPECT_EQ(test::git_ok(b.worktree(), {"stash", "list"}), "");
  // The file is still there to be committed.
  ScopedEnv on = b.use();
  const auto committed = commit_agent_payload(AGENT, {"draft.md"}, "add draft");
  EXPECT_TRUE(committed.ok()) << committed.error().debug();
}

TEST(SyncKeepsWork, UncommittedWorkThatNoLongerAppliesStaysInTheStashAndTheWorktreeCommits) {
  const Remote remote;
  const Machine a(remote);
  const Machine b(remote);
  a.commit("notes.md", "one\n");
  ASSERT_TRUE(b.pull().ok());
  a.commit("notes.md", "two from a\n");
  test::write_file(b.worktree() / "notes.md", "two from b, uncommitted\n");

  ASSERT_TRUE(b.pull().ok());

  // The worktree is as the rebase left it, and b's edit waits in the stash, untouched.
  EXPECT_EQ(test::read_file(b.worktree() / "notes.md"), "two from a\n");
  b.expect_on_branch_and_clean_index();
  EXPECT_EQ(test::git_ok(b.worktree(), {"stash", "list", "--format=%s"}).empty(), false);
  EXPECT_EQ(test::git_ok(b.worktree(), {"show", "stash@{0}:notes.md"}), "two from b, uncommitted");
  b.commit("later.md", "later\n");
  EXPECT_TRUE(contains_line(b.subjects(), "add later.md"));
}

TEST(SyncKeepsWork, AMachineWithoutAGitIdentityPullsADivergedBranchAndKeepsEveryCommit) {
  const Remote remote;
  const Machine a(remote);
  const Machine b(remote);
  a.commit("shared.md", "base\n");
  ASSERT_TRUE(b.pull().ok());
  a.commit("from_a.md", "a\n");

  // A HOME whose git configuration names nobody and forbids guessing, and no identity in the
  // environment: only the library's own identity can make the rebase's commits.
  const test::TempDir bare_home;
  test::write_file(bare_home / ".gitconfig", "[user]\n\tuseConfigOnly = true\n");
  const ScopedEnv home("HOME", bare_home.path().string());
  const ScopedEnv global("GIT_CONFIG_GLOBAL", (bare_home / ".gitconfig").string());
  const ScopedEnv author("GIT_AUTHOR_NAME", std::nullopt);
  const ScopedEnv author_mail("GIT_AUTHOR_EMAIL", std::nullopt);
  const ScopedEnv committer("GIT_COMMITTER_NAME", std::nullopt);
  const ScopedEnv committer_mail("GIT_COMMITTER_EMAIL", std::nullopt);
  const ScopedEnv email("EMAIL", std::nullopt);

  b.commit("from_b.md", "b\n");  // its own sync rebases onto a's commit
  test::write_file(b.worktree() / "shared.md", "uncommitted\n");
  ASSERT_TRUE(b.pull().ok());

  const std::string subjects = b.subjects();
  EXPECT_TRUE(contains_line(subjects, "add from_a.md")) << subjects;
  EXPECT_TRUE(contains_line(subjects, "add from_b.md")) << subjects;
  EXPECT_EQ(test::read_file(b.worktree() / "shared.md"), "uncommitted\n");
  b.expect_on_branch_and_clean_index();
  ScopedEnv on = b.use();
  EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
}

TEST(SyncKeepsWork, AModifyDeleteConflictLeavesTheBranchCheckedOutAndLaterCommitsSurvive) {
  const Remote remote;
  const Machine a(remote);
  const Machine b(remote);
  a.commit("notes.md", "one\n");
  ASSERT_TRUE(b.pull().ok());
  {
    ScopedEnv on = a.use();
    test::git_ok(a.worktree(), {"rm", "-q", "notes.md"});
    test::git_ok(a.worktree(), {"commit", "-q", "-m", "a removes notes"});
    ASSERT_TRUE(sync_push(BRANCH, a.worktree()).ok());
  }
  b.commit("notes.md", "edited by b\n");  // its sync meets the conflict

  b.expect_on_branch_and_clean_index();
  b.commit("later.md", "later\n");
  for (int i = 0; i < 2; ++i) (void)b.pull();
  b.expect_on_branch_and_clean_index();
  const std::string subjects = b.subjects();
  EXPECT_TRUE(contains_line(subjects, "add later.md")) << subjects;
  EXPECT_EQ(test::read_file(b.worktree() / "later.md"), "later\n");
}

TEST(SyncKeepsWork, ACommitAfterAPullDiedMidRebaseLandsOnTheBranch) {
  const Remote remote;
  const Machine a(remote);
  const Machine b(remote);
  a.commit("one.md", "1\n");
  ASSERT_TRUE(b.pull().ok());
  a.commit("two.md", "2\n");
  {
    ScopedEnv on = b.use();
    test::write_file(b.worktree() / "local.md", "local\n");
    ASSERT_TRUE(
        commit_files(b.worktree(), {"local.md"}, "add local.md", false, std::chrono::seconds{5})
            .ok());
  }
  // What a pull killed during its rebase leaves: a stopped rebase on a detached head.
  test::git_ok(b.worktree(), {"fetch", "-q", "origin", BRANCH});
  EXPECT_NE(test::git_in(b.worktree(), {"rebase", "--exec", "false", "origin/a-brisk"}).exit_code,
            0);
  ASSERT_TRUE(rebase_in_progress(b.worktree()));

  b.commit("after.md", "after\n");
  ASSERT_TRUE(b.pull().ok());

  b.expect_on_branch_and_clean_index();
  const std::string subjects = b.subjects();
  for (const char* subject : {"add one.md", "add two.md", "add local.md", "add after.md"}) {
    EXPECT_TRUE(contains_line(subjects, subject)) << subject << " missing from\n" << subjects;
  }
  ScopedEnv on = b.use();
  EXPECT_EQ(load_sync_settings().recovered_aborts, 1u);
}

}  // namespace
}  // namespace vesk
