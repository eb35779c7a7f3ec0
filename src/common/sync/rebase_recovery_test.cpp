// Tests of rebase recovery: real rebases stopped by conflicts in linked worktrees and plain
// repositories, and the reading of a worktree's ".git" pointer file.
#include "common/sync/rebase_recovery.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/sync_repos.h"
#include "support/test_support.h"
#include "vesk/path_text.h"
#include "vesk/sync_settings.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::RecordingGit;
using test::TempDir;

// Stops real rebases by conflict, or plants the state directories by hand, and checks that
// recovery finds, aborts and counts them. git keeps the state in rebase-merge or rebase-apply
// depending on how the rebase runs, so both kinds are covered. A linked worktree leads to that
// state through its ".git" file, a plain repository holds it directly under ".git". Tests that
// reach the settings set up a data home of their own first, because the abort count is stored
// there.
enum class Backend { Merge, Apply };

// Leaves a rebase of the current branch onto "side" stopped by a conflict in notes.md.
void stop_rebase_on_conflict(const fs::path& repo, std::string_view branch, Backend backend) {
  // Both branches start from this commit and then change the same line, which makes the conflict
  // certain.
  test::commit_file(repo, "notes.md", "base\n", "base");
  test::git_ok(repo, {"branch", "side"});
  test::commit_file(repo, "notes.md", "ours\n", "ours");
  test::git_ok(repo, {"checkout", "-q", "side"});
  test::commit_file(repo, "notes.md", "theirs\n", "theirs");
  // The rebase moves the branch that is checked out, so the repository has to leave "side" again
  // first.
  test::git_ok(repo, {"checkout", "-q", std::string(branch)});
  std::vector<std::string> rebase = {"rebase"};
  // Without the option git uses its merge backend, which leaves rebase-merge; with it the state
  // goes to rebase-apply.
  if (backend == Backend::Apply) rebase.push_back("--apply");
  rebase.push_back("side");
  // A non-zero exit is the wanted result here: it means that the rebase stopped at the conflict
  // and left its state behind.
  ASSERT_NE(test::git_in(repo, rebase).exit_code, 0);
}

// For a linked worktree this is its own directory inside the root repository, not the worktree's
// ".git", which is only a file.
fs::path git_dir_of(const fs::path& repo) {
  return fs::path(test::git_ok(repo, {"rev-parse", "--absolute-git-dir"}));
}

// The order of the members matters, as they are initialized from top to bottom: the isolation must
// be in force before the first git command, and the directory must exist before the repository and
// the worktree are made in it.
struct Linked {
  test::ScopedGitIsolation isolation;
  TempDir dir;
  fs::path root = test::make_root_repo(dir / "root.git");
  fs::path worktree = test::make_agent_worktree(dir.path(), root, "brisk", "a-brisk");
};

TEST(RebaseRecovery, AStoppedRebaseInALinkedWorktreeIsFoundAbortedAndCounted) {
  for (const Backend backend : {Backend::Merge, Backend::Apply}) {
    const std::string state_dir = backend == Backend::Merge ? "rebase-merge" : "rebase-apply";
    SCOPED_TRACE(state_dir);
    Linked linked;
    test::ScopedDataHome home;
    SyncSettings stored;
    // Starting from 4 shows that recovery adds to the stored count; a count simply set to 1 would
    // fail below.
    stored.recovered_aborts = 4;
    ASSERT_TRUE(save_sync_settings(stored).ok());
    stop_rebase_on_conflict(linked.worktree, "a-brisk", backend);
    const fs::path git_dir = git_dir_of(linked.worktree);
    // With a file here the direct look under ".git" finds nothing, so recovery depends on
    // following the pointer.
    ASSERT_TRUE(fs::is_regular_file(linked.worktree / ".git"));
    ASSERT_TRUE(fs::exists(git_dir / state_dir));
    ASSERT_TRUE(linked_rebase_in_progress(linked.worktree));

    EXPECT_TRUE(recover_interrupted_rebase(linked.worktree));

    EXPECT_FALSE(fs::exists(git_dir / state_dir));
    EXPECT_FALSE(linked_rebase_in_progress(linked.worktree));
    // A running rebase detaches HEAD, so a symbolic HEAD shows that the abort returned to the
    // branch.
    EXPECT_EQ(test::git_ok(linked.worktree, {"symbolic-ref", "HEAD"}), "refs/heads/a-brisk");
    EXPECT_EQ(test::read_file(linked.worktree / "notes.md"), "ours\n");
    EXPECT_EQ(load_sync_settings().recovered_aborts, 5u);
    // With the state gone the second call has nothing to abort, returns false and leaves the count
    // at 5.
    EXPECT_FALSE(recover_interrupted_rebase(linked.worktree));
    EXPECT_EQ(load_sync_settings().recovered_aborts, 5u);
  }
}

TEST(RebaseRecovery, APlainRepositoryWithRebaseApplyIsAbortedAndCounted) {
  test::ScopedGitIsolation isolation;
  TempDir dir;
  test::ScopedDataHome home;
  const fs::path repo = dir / "plain";
  fs::create_directories(repo);
  test::git_ok(repo, {"init", "-q", "-b", "main"});
  stop_rebase_on_conflict(repo, "main", Backend::Apply);
  ASSERT_TRUE(fs::is_directory(repo / ".git" / "rebase-apply"));
  // Here ".git" is a directory and no pointer, so only the direct check can find the state.
  EXPECT_FALSE(linked_rebase_in_progress(repo));

  EXPECT_TRUE(recover_interrupted_rebase(repo));

  EXPECT_FALSE(fs::exists(repo / ".git" / "rebase-apply"));
  EXPECT_EQ(test::read_file(repo / "notes.md"), "ours\n");
  EXPECT_EQ(load_sync_settings().recovered_aborts, 1u);
}

TEST(RebaseRecovery, NoRebaseStateRunsNoGitAndLeavesTheSettingsUnread) {
  Linked linked;
  TempDir homes;
  // Resolving the data home would create it; it staying absent shows the settings were not
  // touched at all.
  const fs::path home = homes / "home";
  test::ScopedEnv zem_home("ZEM_HOME", home.string());
  // This git records its arguments and fails, so the test can see both that no call was made and,
  // later, what a call looks like.
  RecordingGit git(RecordingGit::Then::Fail);

  EXPECT_FALSE(recover_interrupted_rebase(linked.worktree));
  // A missing worktree is treated like one without rebase state; no error reaches the caller.
  EXPECT_FALSE(recover_interrupted_rebase(linked.dir / "no-such-worktree"));

  EXPECT_TRUE(git.calls().empty());
  EXPECT_FALSE(fs::exists(home));

  // The same worktree with rebase state: git runs and the count lands in the settings.
  fs::create_directory(git_dir_of(linked.worktree) / "rebase-merge");
  // An empty directory is enough, since only its existence is tested. The result is true although
  // the recorded git fails.
  EXPECT_TRUE(recover_interrupted_rebase(linked.worktree));
  const std::string dir = display_path_text(linked.worktree);
  // Exactly one call is expected. The two -c options carry the fixed identity, so the abort does
  // not need a user name configured on the machine.
  EXPECT_EQ(git.calls(), std::vector<std::string>{
                             "-C " + dir +
                             " -c user.name=zem-bootstrap -c user.email=zem-bootstrap@localhost"
                             " rebase --abort"});
  EXPECT_EQ(load_sync_settings().recovered_aborts, 1u);
}

TEST(RebaseRecovery, AFailingAbortIsStillCountedEachTime) {
  Linked linked;
  test::ScopedDataHome home;
  const fs::path state = git_dir_of(linked.worktree) / "rebase-merge";
  fs::create_directory(state);
  // With no git to run, the abort cannot remove the state, so the next call meets it again.
  test::NoGitOnPath no_git;

  EXPECT_TRUE(recover_interrupted_rebase(linked.worktree));
  EXPECT_TRUE(recover_interrupted_rebase(linked.worktree));

  EXPECT_TRUE(fs::exists(state));
  // Two calls over the same lasting state count as two aborts, because the count does not depend
  // on the abort's success.
  EXPECT_EQ(load_sync_settings().recovered_aborts, 2u);
}

TEST(RebaseRecovery, TheCountStopsAtTheLargest32BitValue) {
  Linked linked;
  test::ScopedDataHome home;
  SyncSettings stored;
  stored.recovered_aborts = std::numeric_limits<std::uint32_t>::max();
  // A second field with a value of its own shows that updating the count leaves the other settings
  // alone.
  stored.consecutive_failures = 3;
  ASSERT_TRUE(save_sync_settings(stored).ok());
  fs::create_directory(git_dir_of(linked.worktree) / "rebase-apply");

  EXPECT_TRUE(recover_interrupted_rebase(linked.worktree));

  // One more than 4294967295 would wrap round to 0; the count stays at the limit instead, and the
  // settings compare equal as a whole.
  EXPECT_EQ(load_sync_settings(), stored);
}

TEST(RebaseRecovery, GitdirPointerLinesAreReadAsGitWritesThem) {
  // No repository is needed: the function under test only reads the pointer file and looks for
  // entries in the directories it names.
  TempDir dir;
  const fs::path busy = dir / "gitdirs" / "busy";
  const fs::path idle = dir / "gitdirs" / "idle";
  const fs::path applying = dir / "gitdirs" / "applying";
  fs::create_directories(busy / "rebase-merge");
  fs::create_directories(idle);
  fs::create_directories(applying);
  test::write_file(applying / "rebase-apply", "");  // any kind of entry counts
  const std::string b = busy.string();

  struct Case {
    std::string name;
    std::string text;
    bool in_progress;
  };
  // Each pointer line is followed, so in "later line" the idle first target does not hide the busy
  // second one. White space around the line and the path is ignored, but capitals do not match.
  // Bytes that are not UTF-8 void the whole file, even after a good pointer line.
  const Case cases[] = {
      {"plain line", "gitdir: " + b + "\n", true},
      {"no line feed", "gitdir: " + b, true},
      {"crlf", "gitdir: " + b + "\r\n", true},
      {"blank lines and spaces", "\n\n  \n  gitdir:   " + b + "  \n", true},
      {"tabs", "\tgitdir:\t" + b + "\t\n", true},
      {"later line", "# comment\ngitdir: " + idle.string() + "\ngitdir: " + b + "\n", true},
      {"rebase-apply file", "gitdir: " + applying.string() + "\n", true},
      {"capitals", "GITDIR: " + b + "\n", false},
      {"prefix not at start", "x gitdir: " + b + "\n", false},
      {"no space needed", "gitdir:" + b + "\n", true},
      {"idle git dir", "gitdir: " + idle.string() + "\n", false},
      {"missing git dir", "gitdir: " + (dir / "nowhere").string() + "\n", false},
      {"empty pointer", "gitdir:   \n", false},
      {"empty file", "", false},
      {"not utf-8", "gitdir: " + b + "\n\xFF\xFE\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path worktree = dir / "worktree";
    fs::create_directories(worktree);
    // The same worktree serves all cases; only the text of its pointer file changes.
    test::write_file(worktree / ".git", c.text);
    EXPECT_EQ(linked_rebase_in_progress(worktree), c.in_progress);
  }
}

TEST(RebaseRecovery, OnlyARegularGitFileIsReadAsAPointer) {
  TempDir dir;
  fs::create_directories(dir / "missing");
  fs::create_directories(dir / "directory" / ".git" / "rebase-merge");
  EXPECT_FALSE(linked_rebase_in_progress(dir / "missing"));
  // The rebase-merge directory is really there, but under a ".git" directory it is left to the
  // direct check.
  EXPECT_FALSE(linked_rebase_in_progress(dir / "directory"));
}

}  // namespace
}  // namespace vesk
