// Tests for payload commits: the post-commit road, the message and trailer, and failures.
#include "vesk/tracked/commit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/time_limit_factor.h"
#include "common/tracked/git_unavailable_flag.h"
#include "support/file_time.h"
#include "support/stand_in_program.h"
#include "support/test_support.h"
#include "vesk/agent_lock.h"
#include "vesk/path_text.h"
#include "vesk/stamp.h"
#include "vesk/sync_settings.h"
#include "vesk/tracked/tracked_repo.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

using test::git_ok;
using test::IsolatedGitConfig;
using test::ScopedDataHome;

// A data home with brisk's worktree ready.
class PayloadCommit : public ::testing::Test {
 protected:
  // The guards below are members, so they are constructed before this runs and the worktree is
  // made inside the scoped data home. A failed ASSERT here makes googletest skip the test's body,
  // so the tests can use worktree_ unchecked.
  void SetUp() override {
    auto result = ensure_worktree("brisk");
    ASSERT_TRUE(result.ok()) << result.error().debug();
    worktree_ = result.value();
  }
  // Counts the commits reachable from the agent's branch, as git's text. A fresh worktree's branch
  // already has one commit, so one payload commit makes this "2", and "1" means that nothing was
  // committed.
  std::string head_count() { return git_ok(worktree_, {"rev-list", "--count", "a-brisk"}); }

  IsolatedGitConfig config_;
  ScopedDataHome home_;
  fs::path worktree_;
};

// Follows one commit through with no remote set: the commit's content, identity and message are
// checked first, then that the sync step after it left no remote, settings file or rebase behind.
TEST_F(PayloadCommit, PostCommitRoadMakesOneCommitAndWiresNothing) {
  EXPECT_EQ(git_ok(worktree_, {"remote"}), "");
  test::write_file(worktree_ / "test.md", "phase 35 noop\n");

  auto result = commit_agent_payload("brisk", {"test.md"}, "test commit");
  ASSERT_TRUE(result.ok()) << result.error().debug();

  EXPECT_EQ(head_count(), "2");
  EXPECT_EQ(git_ok(worktree_, {"show", "--format=", "--name-only", "HEAD"}), "test.md");
  EXPECT_EQ(git_ok(worktree_, {"show", "HEAD:test.md"}), "phase 35 noop");
  // commit_payload asks for the fixed commit identity, so author and committer are the same
  // whatever git's configuration names.
  EXPECT_EQ(git_ok(worktree_, {"log", "-1", "--format=%an|%ae|%cn|%ce"}),
            "zem-bootstrap|zem-bootstrap@localhost|zem-bootstrap|zem-bootstrap@localhost");
  const std::string body = git_ok(worktree_, {"log", "-1", "--format=%B"});
  // rfind with position 0 can match at the start alone, so this is a prefix test: 0 when the body
  // begins with the text, npos otherwise.
  EXPECT_EQ(body.rfind("test commit\n\nMachine: ", 0), 0u) << body;
  // The trailer describes the process's current directory with the project line.
  EXPECT_EQ(body, "test commit\n\n" + format_stamp(stamp_current_dir(), false));

  EXPECT_EQ(git_ok(worktree_, {"remote"}), "");
  EXPECT_EQ(load_sync_settings(), SyncSettings{});
  // Checked after load_sync_settings, so a load that wrote its defaults to disk would fail here
  // too.
  EXPECT_FALSE(fs::exists(home_.path() / "settings.json"));
  // The git directory is asked of git because a linked worktree's .git is a file that points
  // elsewhere. git keeps a rebase in progress under rebase-merge, so its absence means that no
  // rebase was left half done.
  const fs::path git_dir = git_ok(worktree_, {"rev-parse", "--absolute-git-dir"});
  EXPECT_FALSE(fs::exists(git_dir / "rebase-merge"));
}

TEST_F(PayloadCommit, NothingStagedGivesGitFailed) {
  test::write_file(worktree_ / "test.md", "phase 35 noop\n");
  ASSERT_TRUE(commit_agent_payload("brisk", {"test.md"}, "test commit").ok());

  // The same content again: the add succeeds but changes nothing in the index, and the commit then
  // exits with 1 and an empty standard error, which commit_payload turns into nothing_to_commit.
  auto again = commit_agent_payload("brisk", {"test.md"}, "test commit");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), TrackedError::Kind::GitFailed);
  // git says "nothing to commit" on standard output, so the carried text is empty.
  EXPECT_EQ(again.error().text(), "");
  // The kind is GitFailed for other git failures as well, so this flag is what tells "nothing to
  // commit" from a real failure.
  EXPECT_TRUE(again.error().nothing_staged());
  EXPECT_EQ(head_count(), "2");
}

// All names go to a single git add, which fails as a whole when one of them matches no file;
// commit_payload then returns before it starts the commit.
TEST_F(PayloadCommit, AMissingFileStagesNothingAndCommitsNothing) {
  test::write_file(worktree_ / "a.md", "a\n");

  auto result = commit_agent_payload("brisk", {"a.md", "missing.md"}, "two files");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), TrackedError::Kind::GitFailed);
  EXPECT_NE(result.error().text().find("missing.md"), std::string::npos) << result.error().text();
  EXPECT_FALSE(result.error().nothing_staged());
  EXPECT_EQ(head_count(), "1");
  // The index must be clean as well as the branch: a.md left staged here would slip into the
  // agent's next commit.
  EXPECT_EQ(git_ok(worktree_, {"diff", "--cached", "--name-only"}), "");
}

TEST_F(PayloadCommit, EmptyMessageIsAcceptedAndLeavesTheTrailer) {
  test::write_file(worktree_ / "test.md", "x\n");
  // The message handed to git is "", two line feeds and the stamp, so the stamp's first line
  // becomes the subject.
  auto result = commit_agent_payload("brisk", {"test.md"}, "");
  ASSERT_TRUE(result.ok()) << result.error().debug();
  EXPECT_EQ(head_count(), "2");
  // git drops the leading blank lines of the message it is given.
  EXPECT_EQ(git_ok(worktree_, {"log", "-1", "--format=%B"}),
            format_stamp(stamp_current_dir(), false));
}

// Names reach git NUL-separated on standard input and the message through "-F -", so neither is
// parsed as an argument. Had "--amend" been taken as an option, the first commit would have been
// replaced and the count would still be 1.
TEST_F(PayloadCommit, FileAndMessageStartingWithDashAreNotReadAsOptions) {
  test::write_file(worktree_ / "-n.md", "dash\n");
  auto result = commit_agent_payload("brisk", {"-n.md"}, "--amend -n");
  ASSERT_TRUE(result.ok()) << result.error().debug();
  EXPECT_EQ(head_count(), "2");
  EXPECT_EQ(git_ok(worktree_, {"show", "--format=", "--name-only", "HEAD"}), "-n.md");
  EXPECT_EQ(git_ok(worktree_, {"log", "-1", "--format=%s"}), "--amend -n");
}

// The commit is given no paths, so it takes the whole index: whatever was staged before joins the
// files the caller names.
TEST_F(PayloadCommit, EarlierStagedChangesJoinTheNextCommit) {
  test::write_file(worktree_ / "early.md", "e\n");
  git_ok(worktree_, {"add", "early.md"});
  test::write_file(worktree_ / "late.md", "l\n");
  ASSERT_TRUE(commit_agent_payload("brisk", {"late.md"}, "both").ok());
  EXPECT_EQ(git_ok(worktree_, {"show", "--format=", "--name-only", "HEAD"}), "early.md\nlate.md");
}

TEST_F(PayloadCommit, CommitFilesCanLeaveOutTheProjectLine) {
  test::write_file(worktree_ / "p.md", "p\n");
  // Calls the lower layer directly, without the agent's lock or the sync after the commit. The
  // `true` is omit_project, which CommitTrailer passes on to format_stamp.
  auto result = commit_files(worktree_, {"p.md"}, "no project", true, PAYLOAD_GIT_TIMEOUT);
  ASSERT_TRUE(result.ok()) << result.error().debug();
  const std::string body = git_ok(worktree_, {"log", "-1", "--format=%B"});
  EXPECT_EQ(body, "no project\n\n" + format_stamp(stamp_current_dir(), true));
  EXPECT_EQ(body.find("\nProject: "), std::string::npos);
}

// Uses no fixture, so the data home starts without a worktree and the last check can show that the
// id was refused before any directory was made.
TEST(CommitAgentPayload, InvalidIdCreatesNothing) {
  ScopedDataHome home;
  auto result = commit_agent_payload("bad id", {"test.md"}, "m");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), TrackedError::Kind::InvalidId);
  EXPECT_EQ(result.error().display(), "invalid id: \"bad id\" (must match [A-Za-z0-9_-]+)");
  EXPECT_FALSE(fs::exists(home.path() / "psyches"));
}

TEST(CommitAgentPayload, MissingGitGivesGitUnavailableAndOneWarning) {
  ScopedDataHome home;
  test::NoGitOnPath no_git;
  // The flag outlives a single test, so it is cleared here; left set by an earlier test in the
  // same process, it would keep the expected warning from appearing.
  git_unavailable_warned = false;

  // Generic because the calls return results with different value types. A success becomes
  // nullopt, which fails the comparison below instead of reading an error that is not there.
  const auto kind_of = [](const auto& result) -> std::optional<TrackedError::Kind> {
    if (result.ok()) return std::nullopt;
    return result.error().kind();
  };
  test::CapturedStderr captured;
  // A braced list is evaluated left to right, so the calls run in the order written. All four must
  // fail alike, while the captured text below holds a single warning.
  const std::vector<std::optional<TrackedError::Kind>> kinds{
      kind_of(ensure_tracked_repo()),
      kind_of(ensure_worktree("brisk")),
      kind_of(commit_agent_payload("brisk", {"test.md"}, "m")),
      kind_of(commit_agent_payload("brisk", {"test.md"}, "m")),
  };
  EXPECT_EQ(captured.finish(),
            "WARNING: git unavailable \u2014 tracked-dir not versioned (commune/signoff still "
            "functional)\n");
  for (const auto kind : kinds) EXPECT_EQ(kind, TrackedError::Kind::GitUnavailable);
}

TEST_F(PayloadCommit, ACommitKilledAtItsLimitLeavesTheNextCommitWorkingAtOnce) {
  const fs::path git_dir = git_ok(worktree_, {"rev-parse", "--absolute-git-dir"});
  // Linked worktrees share their branches, so the branch's lock lies under the seed while
  // index.lock and HEAD.lock lie in the worktree's own git directory. The clean-up has to reach
  // both places.
  const fs::path ref_lock =
      home_.path() / "psyches" / "tracked" / "seed" / "refs" / "heads" / "a-brisk.lock";
  // A lock from before the command that a killed git left: under the agent's lock no git of
  // the agent's commands runs, so it is nobody's, and goes first.
  const fs::path older_lock = git_dir / "ORIG_HEAD.lock";
  test::write_file(older_lock, "left by a killed git");
  // Dated two minutes back so that it is clearly older than the start time run_payload_git hands
  // to its clean-up; its removal has to come from another step.
  test::set_modified_time(older_lock, fs::file_time_type::clock::now() - std::chrono::minutes(2));

  const test::TempDir scratch;
  const fs::path hung_once = scratch / "hung";
  {
    // The first commit leaves git's locks behind and hangs until it is killed at its limit.
    const test::StandInProgram git(
        "git", {"if-call-has", " commit ", "if-missing", path_text_lossy(hung_once),       //
                "touch", path_text_lossy(hung_once),                                       //
                "touch", path_text_lossy(git_dir / "index.lock"),                          //
                "touch", path_text_lossy(git_dir / "HEAD.lock"),                           //
                "touch", path_text_lossy(ref_lock), "sleep", "30000", "end-if", "end-if",  //
                "run", test::FakeGit::real_git()});
    test::write_file(worktree_ / "first.md", "first\n");
    // The add runs through the real git and stages first.md; the commit is what hangs. After the
    // kill, commit_landed finds the branch where it was, so the time-out is reported as a failure.
    const auto killed = commit_agent_payload("brisk", {"first.md"}, "first");
    ASSERT_FALSE(killed.ok());
    EXPECT_EQ(killed.error().debug(), "GitFailed(\"git timed out\")");
    // The step and its limit, for whoever shows the error.
    EXPECT_EQ(killed.error().context(), "git commit ran past its limit of 510 ms");
  }
  // git refuses to update an index or a ref whose .lock file exists, so any of these left behind
  // would make the agent's next commit fail.
  EXPECT_FALSE(fs::exists(git_dir / "index.lock"));
  EXPECT_FALSE(fs::exists(git_dir / "HEAD.lock"));
  EXPECT_FALSE(fs::exists(ref_lock));
  EXPECT_FALSE(fs::exists(older_lock));

  // first.md is still staged from the killed attempt, so this add changes nothing and the commit
  // takes the file from the index.
  const auto next = commit_agent_payload("brisk", {"first.md"}, "first, again");
  ASSERT_TRUE(next.ok()) << next.error().debug();
  EXPECT_EQ(git_ok(worktree_, {"log", "-1", "--format=%s"}), "first, again");
}

TEST_F(PayloadCommit, ASmallCommitGivesUpOnAHungGitAtItsHalfSecondLimit) {
  test::write_file(worktree_ / "note.md", "note\n");
  // Every other git (the prunes) is done at once.
  const test::StandInProgram hung_git("git", {"exit-unless-arg", "add", "0", "sleep", "60000"});
  const auto started = std::chrono::steady_clock::now();
  const auto result = commit_agent_payload("brisk", {"note.md"}, "note");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().debug(), "GitFailed(\"git timed out\")");
  // 500 ms and 10 ms for the one file.
  EXPECT_EQ(result.error().context(), "git add of 1 file (0.0 MB) ran past its limit of 510 ms");
  // Room for a busy machine, and still well short of a limit of seconds (both times the
  // factor of a slow system, see time_limit_factor.h).
  EXPECT_LT(took, scaled_time_limit(std::chrono::milliseconds(2500)));
}

TEST_F(PayloadCommit, ACommitWaitsForAnotherCommandOfTheSameAgent) {
  test::write_file(worktree_ / "test.md", "waited\n");
  auto held = AgentLock::acquire(test::agent_id("brisk"));
  // Both checks are needed: a wait that runs out is still an ok result, but holds an empty
  // optional.
  ASSERT_TRUE(held.ok() && held.value().has_value());
  std::optional<Result<void, TrackedError>> result;
  // The commit needs a thread of its own: the lock is reentrant, so on this thread it would go
  // through at once.
  std::thread committer([&] { result = commit_agent_payload("brisk", {"test.md"}, "waited"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(head_count(), "1");  // still waiting
  // Lets go of the lock, which the waiting commit can now take. The result is read after the join,
  // so the two threads do not race on it.
  held.value().reset();
  committer.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok()) << result->error().debug();
  EXPECT_EQ(head_count(), "2");
}

// Another command of the agent that runs for seconds (a slow update) is waited for: the
// wait is AGENT_LOCK_WAIT, not a moment.
TEST_F(PayloadCommit, ACommitWaitsSecondsForAnotherCommandOfTheSameAgent) {
  test::write_file(worktree_ / "test.md", "waited long\n");
  std::promise<void> taken;
  std::thread holder([&] {
    auto lock = AgentLock::acquire(test::agent_id("brisk"));
    // EXPECT and not ASSERT: a return from here would skip set_value, and the main thread would
    // wait for it forever.
    EXPECT_TRUE(lock.ok() && lock.value().has_value());
    taken.set_value();
    std::this_thread::sleep_for(std::chrono::seconds{5});
  });
  // Waits until the holder has the lock; otherwise the commit could win the race and the test
  // would pass without any waiting.
  taken.get_future().wait();
  const auto result = commit_agent_payload("brisk", {"test.md"}, "waited long");
  holder.join();
  EXPECT_TRUE(result.ok()) << result.error().debug();
  EXPECT_EQ(head_count(), "2");
}

TEST_F(PayloadCommit, AnotherThreadsHoldOnTheAgentIsNotSharedAndTheBusyErrorNamesTheAgent) {
  std::promise<void> taken;
  std::promise<void> done;
  std::thread holder([&] {
    auto lock = AgentLock::acquire(test::agent_id("brisk"));
    EXPECT_TRUE(lock.ok() && lock.value().has_value());
    taken.set_value();
    done.get_future().wait();
  });
  taken.get_future().wait();
  auto lock = AgentLock::acquire(test::agent_id("brisk"), std::chrono::milliseconds{50});
  // The holder is released and joined before the fatal ASSERT below: returning from the test with
  // a joinable thread would end the whole process through std::terminate.
  done.set_value();
  holder.join();
  ASSERT_TRUE(lock.ok());
  EXPECT_FALSE(lock.value().has_value());
  EXPECT_EQ(TrackedError::agent_busy("brisk").display(),
            "agent brisk is busy: another vesk command kept its worktree locked; nothing was "
            "changed, try again");
  EXPECT_EQ(TrackedError::agent_busy("brisk").debug(), "AgentBusy(\"brisk\")");
}

// The commit is the held lock's agent's, and the lock stays with the caller after it: no other
// command of the agent runs before the caller lets go.
TEST_F(PayloadCommit, ACommitUnderAHeldLockIsThatAgentsAndTheCallerKeepsTheLock) {
  auto held = AgentLock::acquire(test::agent_id("calm"), std::chrono::milliseconds{0});
  ASSERT_TRUE(held.ok() && held.value().has_value());
  const auto calm = ensure_worktree(*held.value());
  ASSERT_TRUE(calm.ok()) << calm.error().debug();
  test::write_file(calm.value() / "notes.md", "calm's\n");
  // No agent id is passed: commit_and_sync takes it from the held lock, so the commit cannot land
  // on another agent's branch.
  const auto committed = commit_and_sync(*held.value(), {"notes.md"}, "calm's notes");
  ASSERT_TRUE(committed.ok()) << committed.error().debug();
  EXPECT_TRUE(committed.value().summary.starts_with("[a-calm ")) << committed.value().summary;
  // Read from brisk's worktree, which works because both agents' branches live in the one seed.
  EXPECT_EQ(git_ok(worktree_, {"log", "-1", "--format=%s", "a-calm"}), "calm's notes");
  EXPECT_EQ(head_count(), "1");  // brisk's branch is untouched

  std::optional<bool> other_thread_got_it;
  // Tried from another thread, since the reentrant lock would be granted again on this one. The
  // optional also tells a refused lock from a thread that never stored its answer.
  std::thread other([&] {
    auto lock = AgentLock::acquire(test::agent_id("calm"), std::chrono::milliseconds{50});
    other_thread_got_it = lock.ok() && lock.value().has_value();
  });
  other.join();
  EXPECT_EQ(other_thread_got_it, false);
}

TEST_F(PayloadCommit, TheAgentLockIsReentrantOnItsOwnThread) {
  auto outer = AgentLock::acquire(test::agent_id("brisk"), std::chrono::milliseconds{0});
  ASSERT_TRUE(outer.ok() && outer.value().has_value());
  test::write_file(worktree_ / "test.md", "nested\n");
  // commit_agent_payload takes the agent's lock again by itself; without reentrancy it would wait
  // for its own caller until the wait ran out.
  const auto result = commit_agent_payload("brisk", {"test.md"}, "nested");
  EXPECT_TRUE(result.ok()) << result.error().debug();
}

// The commit's line is git's own either way: printed by the commit when its diff is small,
// else read from the branch after a quiet commit. Which way each went is read from git's own
// trace of the commands it ran.
struct SummaryCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string before;  // committed first, when not empty
  std::string after;   // what the commit under test commits
  std::string message;
  // Whether git commit is expected to run with -q, which means that the summary was then read from
  // the branch.
  bool quiet;
};

// googletest finds this by argument-dependent lookup; without it, a failure would show the
// parameter as raw bytes.
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class CommitSummary : public PayloadCommit, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(CommitSummary, IsTheLineGitWritesForTheCommit) {
  const SummaryCase& c = GetParam();
  if (!c.before.empty()) {
    test::write_file(worktree_ / "notes.md", c.before);
    // Puts the old version in the index, whose recorded size summary_is_cheap compares with its
    // limit when the next version is committed.
    ASSERT_TRUE(commit_agent_payload("brisk", {"notes.md"}, "before").ok());
  }
  test::write_file(worktree_ / "notes.md", c.after);
  const test::TempDir trace_dir;
  const fs::path trace = trace_dir / "trace.txt";
  std::optional<Result<CommitReport, TrackedError>> committed;
  {
    // The trace covers the commit under test alone: the earlier commit and the log that builds the
    // expected line run outside this scope. The optional lets the result outlive it.
    test::ScopedEnv tracing("GIT_TRACE", path_text_lossy(trace));
    committed.emplace(commit_and_sync("brisk", {"notes.md"}, c.message));
  }
  ASSERT_TRUE(committed->ok()) << committed->error().debug();
  EXPECT_EQ(committed->value().summary,
            "[a-brisk " + git_ok(worktree_, {"log", "-1", "--format=%h] %s"}));
  const std::string traced = test::read_file(trace);
  const std::size_t commit_at = traced.find("built-in: git commit");
  ASSERT_NE(commit_at, std::string::npos) << traced;
  // Cut to the one line of the commit, because other commands in the trace may carry a -q of their
  // own, as the rev-parse in tip_before does.
  const std::string commit_line =
      traced.substr(commit_at, traced.find('\n', commit_at) - commit_at);
  EXPECT_EQ(commit_line.find(" -q ") != std::string::npos, c.quiet) << commit_line;
}

// 1048577 bytes, one more than SUMMARY_DIFF_BYTES. The limit is tested with ">", so a file of
// exactly 1048576 bytes would still get git's printed summary.
const std::string MEGABYTE_AND_A_LINE = std::string(std::size_t{1024} * 1024, 'x') + "\n";

// The last two cases reach the quiet path by different checks: the large new file fails on the
// payload's size, while the shrunk file has a payload of 10 bytes and fails on the 1048577 bytes
// the index records for the version it replaces. A new file has no index entry and counts as 0
// there.
INSTANTIATE_TEST_SUITE_P(
    SmallAndLarge, CommitSummary,
    ::testing::Values(SummaryCase{"ASmallNewFile", "", "small\n", "a note", false},
                      SummaryCase{"ASmallChangedFile", "first\n", "second\n", "changed", false},
                      SummaryCase{"AParagraphSubject", "", "p\n",
                                  "  first line  \nsecond line\n\nbody", false},
                      SummaryCase{"ANewFileOverAMegabyte", "", MEGABYTE_AND_A_LINE, "large", true},
                      SummaryCase{"AFileThatWasOverAMegabyte", MEGABYTE_AND_A_LINE, "small now\n",
                                  "shrunk", true}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk
