// A pull never loses or moves work: uncommitted files stay where they are (an incoming change
// that would touch one holds the pull back and says so), a machine without a git identity
// can rebase, conflicts are settled for this machine and written down with the commit that
// holds the other version, and a commit made after a pull died mid-rebase lands on the
// branch. Real data homes sharing one bare remote.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/sync/rebase_recovery.h"
#include "common/sync/sync_log.h"
#include "support/sync_machine.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"
#include "vesk/sync_pull_push.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

constexpr const char* AGENT = "brisk";
constexpr const char* BRANCH = "a-brisk";

using Remote = test::SyncRemote;

// A machine of the test: the shared fixture, plus what these tests look at in its worktree.
class Machine : public test::SyncMachine {
 public:
  explicit Machine(const Remote& remote) : SyncMachine(remote) {}

  std::string git_dir() const {
    return test::git_ok(worktree(), {"rev-parse", "--absolute-git-dir"});
  }
  // The worktree is on its branch, not mid-rebase, and holds no unmerged entry.
  void expect_on_branch_and_clean_index() const {
    EXPECT_EQ(test::git_ok(worktree(), {"symbolic-ref", "--short", "HEAD"}), BRANCH);
    EXPECT_FALSE(rebase_in_progress(worktree()));
    EXPECT_EQ(test::git_ok(worktree(), {"diff", "--name-only", "--diff-filter=U"}), "");
  }
};

using test::contains_line;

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
  const auto on = b.use();
  const auto committed = commit_agent_payload(AGENT, {"draft.md"}, "add draft");
  EXPECT_TRUE(committed.ok()) << committed.error().debug();
}

TEST(SyncKeepsWork, AConflictingUncommittedEditStaysUntouchedAndThePullSaysWhy) {
  const Remote remote;
  const Machine a(remote);
  const Machine b(remote);
  a.commit("notes.md", "one\n");
  ASSERT_TRUE(b.pull().ok());
  a.commit("notes.md", "two from a\n");
  test::write_file(b.worktree() / "notes.md", "two from b, uncommitted\n");
  const std::string before = test::git_ok(b.worktree(), {"rev-parse", "HEAD"});

  const PullReport held = b.pull();

  EXPECT_EQ(held.result, PullResult::LocalChanges);
  EXPECT_EQ(held.local_changes, std::vector<std::string>{"notes.md"});
  EXPECT_EQ(test::read_file(b.worktree() / "notes.md"), "two from b, uncommitted\n");
  EXPECT_EQ(test::git_ok(b.worktree(), {"rev-parse", "HEAD"}), before);
  EXPECT_EQ(test::git_ok(b.worktree(), {"stash", "list"}), "");
  b.expect_on_branch_and_clean_index();
  const SyncSettings recorded = b.settings();
  EXPECT_EQ(recorded.last_failure_reason, "local-changes: notes.md");
  // Held back by this machine's edits, not by the remote: no failure of sync is counted.
  EXPECT_EQ(recorded.consecutive_failures, 0u);
  EXPECT_FALSE(recorded.next_retry_after_ts.has_value());
  EXPECT_NE(b.sync_log().find(" brisk pull local-changes notes.md\n"), std::string::npos)
      << b.sync_log();

  // Once the edit is committed, the next sync joins both machines' lines of the note.
  {
    const auto on = b.use();
    const auto committed = commit_and_sync(AGENT, {"notes.md"}, "b's notes");
    ASSERT_TRUE(committed.ok()) << committed.error().debug();
    ASSERT_TRUE(committed.value().sync.has_value());
    EXPECT_TRUE(committed.value().sync->ok())
        << pull_step_text(committed.value().sync->pull.failed_step);
  }
  EXPECT_EQ(test::read_file(b.worktree() / "notes.md"), "two from a\ntwo from b, uncommitted\n");
  EXPECT_TRUE(contains_line(b.subjects(), "add notes.md"));
  EXPECT_EQ(b.settings().consecutive_failures, 0u);
}

// Replaces the directory `dir` of the worktree by a file of that name, committed and synced.
void commit_file_over_directory(const Machine& machine, const std::string& dir) {
  test::git_ok(machine.worktree(), {"rm", "-q", "-r", dir});
  test::write_file(machine.worktree() / dir, "a file now\n");
  const auto on = machine.use();
  const auto committed = test::commit_payload_patiently(AGENT, {dir}, dir + " is a file now");
  EXPECT_TRUE(committed.ok()) << committed.error().debug();
}

TEST(SyncKeepsWork, APullNeverDeletesOrOverwritesAFileItDidNotWrite) {
  struct Case {
    std::string name;
    std::function<void(const Machine&)> incoming;  // on the other machine, committed
    std::map<std::string, std::string> local;      // this machine's files, not committed
    std::vector<std::string> held;                 // the files the pull names
  };
  const std::vector<Case> cases = {
      {"an ignored file where an incoming directory goes",
       [](const Machine& a) { a.commit("cache.log/x.md", "x\n"); },
       {{".gitignore", "cache.log\n"}, {"cache.log", "mine, ignored\n"}},
       {"cache.log"}},
      {"an untracked file where an incoming directory goes",
       [](const Machine& a) { a.commit("cache.log/x.md", "x\n"); },
       {{"cache.log", "mine, untracked\n"}},
       {"cache.log"}},
      {"an ignored file at an incoming path",
       [](const Machine& a) { a.commit("build.log", "theirs\n"); },
       {{".gitignore", "build.log\n"}, {"build.log", "mine, ignored\n"}},
       {"build.log"}},
      {"an untracked file in a directory an incoming file replaces",
       [](const Machine& a) { commit_file_over_directory(a, "notes"); },
       {{"notes/local.md", "mine, untracked\n"}},
       {"notes/local.md"}},
      {"an ignored file in a directory an incoming file replaces",
       [](const Machine& a) { commit_file_over_directory(a, "notes"); },
       {{".gitignore", "*.tmp\n"}, {"notes/scratch.tmp", "mine, ignored\n"}},
       {"notes/scratch.tmp"}},
  };
  const Remote remote;
  const Machine a(remote);
  const Machine b(remote);
  a.commit("notes/a.md", "shared\n");
  ASSERT_TRUE(b.pull().ok());
  // Each case starts from the remote and both machines as they are now.
  const test::TreeSnapshot remote_then(remote.path);
  const test::TreeSnapshot a_then(a.home());
  const test::TreeSnapshot b_then(b.home());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(remote_then.restore() && a_then.restore() && b_then.restore());
    c.incoming(a);
    for (const auto& [file, text] : c.local) {
      fs::create_directories((b.worktree() / file).parent_path());
      test::write_file(b.worktree() / file, text);
    }
    const std::string before = test::git_ok(b.worktree(), {"rev-parse", "HEAD"});

    const PullReport held = b.pull();

    EXPECT_EQ(held.result, PullResult::LocalChanges);
    EXPECT_EQ(held.local_changes, c.held);
    for (const auto& [file, text] : c.local) {
      EXPECT_EQ(test::read_file(b.worktree() / file), text) << file;
    }
    EXPECT_EQ(test::git_ok(b.worktree(), {"rev-parse", "HEAD"}), before);
    b.expect_on_branch_and_clean_index();
  }
}

TEST(SyncKeepsWork, APullKeepsTheIndexAsTheAgentLeftItForThePathsItDoesNotChange) {
  const Remote remote;
  const Machine a(remote);
  const Machine b(remote);
  a.commit("notes.md", "one\n");
  b.commit("plan.md", "plan\n");
  ASSERT_TRUE(a.pull().ok());
  ASSERT_TRUE(b.pull().ok());
  a.commit("notes.md", "two\n");
  // Staged only, staged and then edited again, and a new file staged.
  test::write_file(b.worktree() / "plan.md", "staged plan\n");
  test::git_ok(b.worktree(), {"add", "plan.md"});
  test::write_file(b.worktree() / "plan.md", "staged plan, edited after\n");
  test::write_file(b.worktree() / "new.md", "new, staged\n");
  test::git_ok(b.worktree(), {"add", "new.md"});
  const std::string staged = test::git_ok(b.worktree(), {"diff", "--cached"});

  const PullReport pulled = b.pull();

  ASSERT_EQ(pulled.result, PullResult::Pulled);
  EXPECT_EQ(test::read_file(b.worktree() / "notes.md"), "two\n");
  EXPECT_EQ(test::git_ok(b.worktree(), {"diff", "--cached"}), staged);
  EXPECT_EQ(test::read_file(b.worktree() / "plan.md"), "staged plan, edited after\n");
  EXPECT_EQ(test::git_ok(b.worktree(), {"status", "--porcelain"}), "A  new.md\nMM plan.md");
}

TEST(SyncKeepsWork, ACommittedConflictIsSettledForThisMachineAndLoggedWithTheLosingCommit) {
  const Remote remote;
  const Machine a(remote);
  const Machine b(remote);
  a.commit("memory.json", "base\n");
  ASSERT_TRUE(b.pull().ok());
  a.commit("memory.json", "the other machine's line\n");
  const std::string other_tip = test::git_ok(a.worktree(), {"rev-parse", "HEAD"});

  std::optional<SyncReport> report;
  std::string summary;
  {
    const auto on = b.use();
    test::write_file(b.worktree() / "memory.json", "this machine's line\n");
    auto committed = commit_and_sync(AGENT, {"memory.json"}, "b's notes");
    ASSERT_TRUE(committed.ok()) << committed.error().debug();
    report = committed.value().sync;
    summary = committed.value().summary;
  }
  // The commit's line names the commit the rebase made, not the one git first made.
  EXPECT_EQ(summary, "[" + agent_branch(AGENT) + " " +
                         test::git_ok(b.worktree(), {"rev-parse", "--short", "HEAD"}) +
                         "] b's notes");

  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->ok());
  EXPECT_EQ(report->pull.result, PullResult::Pulled);
  EXPECT_EQ(report->pull.pulled_commits, 1u);
  ASSERT_EQ(report->pull.settled.size(), 1u);
  EXPECT_EQ(report->pull.settled[0], (SettledFile{"memory.json", other_tip}));
  EXPECT_EQ(report->tip, test::git_ok(b.worktree(), {"rev-parse", "HEAD"}));
  EXPECT_EQ(test::read_file(b.worktree() / "memory.json"), "this machine's line\n");
  // The losing version is in the commit the log names.
  const std::string log = b.sync_log();
  EXPECT_NE(
      log.find(" brisk pull settled memory.json (kept this machine's version; the other is in " +
               other_tip + ")\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(test::git_ok(b.worktree(), {"show", other_tip + ":memory.json"}),
            "the other machine's line");
  EXPECT_TRUE(contains_line(b.subjects(), "add memory.json"));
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
  const auto on = b.use();
  EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
}

TEST(SyncKeepsWork, AModifyDeleteConflictSettlesForThisMachineAndTheNextSyncSucceeds) {
  const Remote remote;
  const Machine a(remote);
  const Machine b(remote);
  a.commit("notes.md", "one\n");
  ASSERT_TRUE(b.pull().ok());
  {
    const auto on = a.use();
    test::git_ok(a.worktree(), {"rm", "-q", "notes.md"});
    test::git_ok(a.worktree(), {"commit", "-q", "-m", "a removes notes"});
    ASSERT_TRUE(sync_push(BRANCH, a.worktree()).ok());
  }
  b.commit("notes.md", "edited by b\n");  // its sync meets the conflict and settles it

  b.expect_on_branch_and_clean_index();
  EXPECT_EQ(test::read_file(b.worktree() / "notes.md"), "edited by b\n");
  EXPECT_EQ(b.settings().consecutive_failures, 0u);
  EXPECT_NE(b.sync_log().find(" brisk pull settled notes.md "), std::string::npos) << b.sync_log();
  EXPECT_TRUE(contains_line(b.subjects(), "a removes notes"));
  b.commit("later.md", "later\n");
  EXPECT_TRUE(b.pull().ok());
  b.expect_on_branch_and_clean_index();
  const std::string subjects = b.subjects();
  EXPECT_TRUE(contains_line(subjects, "add later.md")) << subjects;
  EXPECT_EQ(test::read_file(b.worktree() / "later.md"), "later\n");
  EXPECT_EQ(b.settings().consecutive_failures, 0u);
  // The remote has b's version too: the next machine to pull gets the file back.
  EXPECT_TRUE(a.pull().ok());
  EXPECT_EQ(test::read_file(a.worktree() / "notes.md"), "edited by b\n");
}

TEST(SyncKeepsWork, ACommitAfterAPullDiedMidRebaseLandsOnTheBranch) {
  const Remote remote;
  const Machine a(remote);
  const Machine b(remote);
  a.commit("one.md", "1\n");
  ASSERT_TRUE(b.pull().ok());
  a.commit("two.md", "2\n");
  {
    const auto on = b.use();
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
  const auto on = b.use();
  EXPECT_EQ(load_sync_settings().recovered_aborts, 1u);
}

}  // namespace
}  // namespace vesk
