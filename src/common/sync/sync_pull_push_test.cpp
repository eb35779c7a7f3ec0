// Tests of pull, push and the failure bookkeeping, against real bare remotes, plus the
// tables of back-off delays and timestamp arithmetic.
#include "vesk/sync_pull_push.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "base/text.h"
#include "common/git_shell.h"
#include "common/sync/sync_bookkeeping.h"
#include "common/time_limit_factor.h"
#include "platform/process.h"
#include "support/stand_in_program.h"
#include "support/sync_repos.h"
#include "support/test_support.h"
#include "vesk/path_text.h"
#include "vesk/sync.h"
#include "vesk/sync_limits.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::RecordingGit;
using test::ScopedEnv;
using test::TempDir;

// The top of the failure counter's range. The tables use it and the value just below it to check
// that counting stops there and that the longest delay still applies.
constexpr std::uint32_t MAX_COUNT = std::numeric_limits<std::uint32_t>::max();
// The recorded commands and the upstream name in the test of every command spell this branch out,
// so a change here has to be made there too.
constexpr const char* BRANCH = "a-brisk";

// One bare remote and the root commit that every machine's seed starts from.
struct Network {
  // Members are built in the order they are declared, so the isolation is in force before any
  // repository is made and ends only after they are gone. The directory likewise has to come
  // before the two repositories placed inside it.
  test::ScopedGitIsolation isolation;
  test::RepoDir dir;
  fs::path remote = test::make_bare_repo(dir / "remote.git");
  fs::path root = test::make_root_repo(dir / "root.git");
};

// One machine: its own data home and its own worktree of the agent brisk.
struct Machine {
  // Each name gets its own directory, while all worktrees start from the same root commit. That
  // shared history is what lets one machine fast-forward to, or rebase onto, the other's commits.
  Machine(const Network& network, std::string_view name)
      : worktree(test::make_agent_worktree(network.dir / name, network.root, "brisk", BRANCH)) {
    // This guard ends with the constructor, so a test has to call use() again before it syncs, or
    // the sync would not work from this machine's settings.
    ScopedEnv on = use();
    SyncSettings settings;
    settings.state = SyncState::Enabled;
    settings.remote_url = network.remote.string();
    // The ASSERT macros return from the function they stand in, which a constructor does not
    // allow, so a failed save is only reported here.
    EXPECT_TRUE(save_sync_settings(settings).ok());
    // This has to follow the save because it goes by the stored settings: once the state is
    // Failing it runs no git at all, as a test below checks.
    ensure_origin_remote(worktree);
  }
  // Points ZEM_HOME at this machine's data home for the guard's lifetime.
  ScopedEnv use() const { return ScopedEnv("ZEM_HOME", home.path().string()); }
  std::string head() const { return test::git_ok(worktree, {"rev-parse", "HEAD"}); }
  // The linked worktree's own git directory.
  fs::path git_dir() const {
    // A rebase under way keeps its state in this directory. In a linked worktree .git is a file
    // and not that directory, so git is asked for the path.
    return fs::path(test::git_ok(worktree, {"rev-parse", "--absolute-git-dir"}));
  }

  // Declared before the worktree, so that the data home exists when the constructor body points
  // ZEM_HOME at it.
  TempDir home;
  fs::path worktree;
};

// With --verify -q a missing branch gives empty output and no message, so the comparison with a
// head fails plainly when nothing was pushed.
std::string remote_head(const Network& network) {
  return test::git_in(network.remote, {"rev-parse", "--verify", "-q", BRANCH}).out;
}

// Covers the four fields that a success clears. The state is not among them, so tests that care
// about it check it themselves.
void expect_no_failure(const SyncSettings& settings) {
  EXPECT_EQ(settings.consecutive_failures, 0u);
  EXPECT_FALSE(settings.last_failure_ts.has_value());
  EXPECT_FALSE(settings.last_failure_reason.has_value());
  EXPECT_FALSE(settings.next_retry_after_ts.has_value());
}

// The retry time is worked out from the recorded failure time and not from the clock, so a slow
// run cannot upset the check. A failure at 05:06:07 with 60 seconds has to give 05:07:07. The
// ASSERT leaves only this helper; the calling test goes on.
void expect_retry_after(const SyncSettings& settings, std::int64_t seconds) {
  ASSERT_TRUE(settings.last_failure_ts.has_value());
  EXPECT_EQ(settings.next_retry_after_ts, timestamp_plus(*settings.last_failure_ts, seconds));
}

// ---- Tables ----

TEST(SyncBookkeeping, RetryDelayGrowsAndStopsAtOneDay) {
  // The first number is the count before the failure being recorded: a first failure looks up 0
  // and waits one minute, a second looks up 1 and waits five. From 5 on the delay stays at a day,
  // up to the largest count.
  const std::pair<std::uint32_t, std::int64_t> cases[] = {
      {0, 60},
      {1, 300},
      {2, 900},
      {3, 3600},
      {4, 21600},
      {5, 86400},
      {6, 86400},
      {1000, 86400},
      {MAX_COUNT - 1, 86400},
      {MAX_COUNT, 86400},
  };
  for (const auto& [n, seconds] : cases) {
    EXPECT_EQ(retry_delay(n).count(), seconds) << n;
  }
}

TEST(SyncBookkeeping, TimestampPlusReadsAnyOffsetAndWritesUtc) {
  struct Case {
    std::string in;
    std::int64_t seconds;
    std::string out;
  };
  // The offset is taken off first: 05:06:07+02:00 is 03:06:07Z, and 60 seconds more give
  // 03:07:07Z. Fractions of a second are dropped, so 07.900 plus 1 gives 08. Text without an
  // offset, with a month 13 or that is no time at all comes back unchanged, and so does a time
  // whose sum would leave the range.
  const Case cases[] = {
      {"2025-03-04T05:06:07+02:00", 60, "2025-03-04T03:07:07Z"},
      {"2025-03-04T05:06:07-05:30", 0, "2025-03-04T10:36:07Z"},
      {"2025-03-04T05:06:07Z", 60, "2025-03-04T05:07:07Z"},
      {"2025-03-04T05:06:07Z", -60, "2025-03-04T05:05:07Z"},
      {"2025-12-31T23:59:30Z", 60, "2026-01-01T00:00:30Z"},
      {"2024-02-28T23:00:00Z", 86400, "2024-02-29T23:00:00Z"},
      {"2025-03-04T05:06:07.900Z", 1, "2025-03-04T05:06:08Z"},
      {"not a time", 60, "not a time"},
      {"", 60, ""},
      {"2025-03-04T05:06:07", 60, "2025-03-04T05:06:07"},
      {"2025-13-04T05:06:07Z", 60, "2025-13-04T05:06:07Z"},
      {"2025-03-04T05:06:07Z", std::numeric_limits<std::int64_t>::max(), "2025-03-04T05:06:07Z"},
      {"2025-03-04T05:06:07Z", std::numeric_limits<std::int64_t>::min(), "2025-03-04T05:06:07Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timestamp_plus(c.in, c.seconds), c.out) << c.in << " + " << c.seconds;
  }
}

// ---- Bookkeeping on the settings file ----

SyncSettings enabled_with_extras() {
  // The fields that have nothing to do with failures get values other than their defaults, so that
  // bookkeeping which reset one of them by mistake would show.
  SyncSettings settings;
  settings.state = SyncState::Enabled;
  settings.remote_url = "/some/remote.git";
  settings.last_prompted_ts = "2025-01-01T00:00:00Z";
  settings.remind_after_ts = "2025-01-02T00:00:00Z";
  settings.acked_ts = "2025-01-03T00:00:00Z";
  settings.recovered_aborts = 7;
  return settings;
}

TEST(SyncBookkeeping, SuccessClearsTheFailureFieldsAndNothingElse) {
  test::ScopedDataHome home;
  SyncSettings stored = enabled_with_extras();
  stored.consecutive_failures = 5;
  stored.last_failure_ts = "2025-03-04T05:06:07Z";
  stored.last_failure_reason = "timeout";
  stored.next_retry_after_ts = "2025-03-05T05:06:07Z";
  ASSERT_TRUE(save_sync_settings(stored).ok());

  record_sync_outcome(GitOutcome{});

  // This is the fixture as it was before the four failure fields were filled in. Comparing the
  // whole struct catches both a failure field left behind and any other field lost.
  SyncSettings expected = enabled_with_extras();
  EXPECT_EQ(load_sync_settings(), expected);
}

TEST(SyncBookkeeping, FailuresCountUpSaturateAndBackOff) {
  // Each row holds the count before the failure and the delay it leads to. With 2 stored, the
  // count becomes 3 and the wait is 900 seconds. At the maximum the count stays put; wrapping to 0
  // would start the back-off over at one minute.
  const std::pair<std::uint32_t, std::int64_t> cases[] = {
      {0, 60},
      {1, 300},
      {2, 900},
      {3, 3600},
      {4, 21600},
      {5, 86400},
      {9, 86400},
      {MAX_COUNT - 1, 86400},
      {MAX_COUNT, 86400},
  };
  for (const auto& [before, delay] : cases) {
    SCOPED_TRACE(before);
    test::ScopedDataHome home;
    SyncSettings stored = enabled_with_extras();
    stored.consecutive_failures = before;
    ASSERT_TRUE(save_sync_settings(stored).ok());

    // The two readings enclose the recorded time, which cannot be known exactly. They are compared
    // as they stand, so this holds only while timestamps sort in order of time.
    const std::string earliest = now_timestamp();
    record_sync_outcome(make_error(GitError::timeout()));
    const std::string latest = now_timestamp();

    const SyncSettings after = load_sync_settings();
    EXPECT_EQ(after.consecutive_failures, before == MAX_COUNT ? MAX_COUNT : before + 1);
    EXPECT_EQ(after.last_failure_reason, "timeout");
    ASSERT_TRUE(after.last_failure_ts.has_value());
    EXPECT_LE(earliest, *after.last_failure_ts);
    EXPECT_GE(latest, *after.last_failure_ts);
    expect_retry_after(after, delay);
    EXPECT_EQ(after.state, SyncState::Enabled);
    EXPECT_EQ(after.remote_url, stored.remote_url);
    EXPECT_EQ(after.recovered_aborts, 7u);
  }
}

TEST(SyncBookkeeping, AMissingRemoteSwitchesToFailingAndLeavesCounterAndRetryAlone) {
  test::ScopedDataHome home;
  SyncSettings stored = enabled_with_extras();
  stored.consecutive_failures = 2;
  // Both the counter and the retry time are given values beforehand, so that leaving them alone
  // can be told from clearing them or counting once more.
  stored.next_retry_after_ts = "2025-03-04T05:06:07Z";
  ASSERT_TRUE(save_sync_settings(stored).ok());

  record_sync_outcome(make_error(GitError::non_zero("remote: Repository not found.\n")));

  const SyncSettings after = load_sync_settings();
  // The state alone stops later syncs. Waiting does not bring back a repository that is gone, so
  // no back-off is worked out for this failure.
  EXPECT_EQ(after.state, SyncState::Failing);
  EXPECT_EQ(after.last_failure_reason, "remote-404");
  EXPECT_TRUE(after.last_failure_ts.has_value());
  EXPECT_EQ(after.consecutive_failures, 2u);
  EXPECT_EQ(after.next_retry_after_ts, "2025-03-04T05:06:07Z");
}

TEST(SyncBookkeeping, RepositoryNotFoundInLowerCaseIsAnOrdinaryFailure) {
  test::ScopedDataHome home;
  ASSERT_TRUE(save_sync_settings(enabled_with_extras()).ok());

  record_sync_outcome(make_error(GitError::non_zero("fatal: repository not found\n")));

  const SyncSettings after = load_sync_settings();
  EXPECT_EQ(after.state, SyncState::Enabled);
  EXPECT_EQ(after.consecutive_failures, 1u);
  // An ordinary git failure is stored as its kind followed by git's message, with the line break
  // at the end trimmed off.
  EXPECT_EQ(after.last_failure_reason, "nonzero: fatal: repository not found");
  expect_retry_after(after, 60);
}

TEST(SyncBookkeeping, ARoundCountsEachCauseOnceWhateverTheStepOrAgent) {
  const GitOutcome timeout = make_error(GitError::timeout());
  const GitOutcome unreachable =
      make_error(GitError::non_zero("fatal: unable to access 'https://h/x/': Could not resolve "
                                    "host: h\n"));
  // The message names the branch, so the texts for two branches differ although the cause is the
  // same. The round has to see past the name, which is why record_sync_outcome is also given the
  // branch.
  const auto rejected = [](const std::string& branch) {
    return GitOutcome(make_error(GitError::non_zero(" ! [rejected]        " + branch + " -> " +
                                                    branch + " (fetch first)\n")));
  };
  struct Case {
    std::string name;
    std::vector<std::pair<GitOutcome, std::string>> outcomes;  // each with its branch
    // The stored count after the whole round, not the number of times it went up. In the last case
    // it goes from 1 to 0 at the success and back to 1.
    std::uint32_t counted;
  };
  const std::vector<Case> cases = {
      {"one outage, three agents, two steps each",
       {{unreachable, "a-brisk"},
        {unreachable, "a-brisk"},
        {unreachable, "a-calm"},
        {unreachable, "a-calm"},
        {unreachable, "a-deft"},
        {unreachable, "a-deft"}},
       1},
      {"two causes", {{unreachable, "a-brisk"}, {timeout, "a-brisk"}, {timeout, "a-calm"}}, 2},
      {"rejections of two branches",
       {{rejected("a-brisk"), "a-brisk"}, {rejected("a-calm"), "a-calm"}},
       1},
      {"a success in between ends what was counted",
       {{timeout, "a-brisk"}, {GitOutcome{}, "a-calm"}, {timeout, "a-deft"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedDataHome home;
    ASSERT_TRUE(save_sync_settings(enabled_with_extras()).ok());
    {
      // The round works through its lifetime: outcomes recorded while it exists belong to it
      // without being handed it. pull_then_push relies on this to cover both its steps.
      const SyncRound round;
      const SyncRound nested;  // joins the outer round
      for (const auto& [outcome, branch] : c.outcomes) record_sync_outcome(outcome, branch);
    }
    const SyncSettings after = load_sync_settings();
    EXPECT_EQ(after.consecutive_failures, c.counted);
    // The delay follows the number counted and not the number of outcomes: six reports of one
    // outage still mean one minute, while two causes mean five.
    expect_retry_after(after, c.counted == 1 ? 60 : 300);
  }

  // Without a round every failure counts, and a new round counts the same cause again.
  test::ScopedDataHome home;
  ASSERT_TRUE(save_sync_settings(enabled_with_extras()).ok());
  record_sync_outcome(timeout, "a-brisk");
  record_sync_outcome(timeout, "a-brisk");
  {
    const SyncRound round;
    record_sync_outcome(timeout, "a-brisk");
    record_sync_outcome(timeout, "a-calm");
  }
  // The two timeouts outside a round count one each, and the two inside it count one together,
  // although the same cause had been counted before the round began.
  EXPECT_EQ(load_sync_settings().consecutive_failures, 3u);
}

TEST(SyncBookkeeping, APullHeldBackByLocalEditsKeepsTheCounterAndSetsNoRetryTime) {
  test::ScopedDataHome home;
  SyncSettings stored = enabled_with_extras();
  stored.consecutive_failures = 2;
  stored.next_retry_after_ts = "2025-03-04T05:06:07Z";
  ASSERT_TRUE(save_sync_settings(stored).ok());

  record_local_changes({"notes.md", "plan.md"});

  const SyncSettings after = load_sync_settings();
  EXPECT_EQ(after.consecutive_failures, 2u);
  EXPECT_EQ(after.last_failure_reason, "local-changes: notes.md, plan.md");
  EXPECT_TRUE(after.last_failure_ts.has_value());
  // The old retry time is dropped and no new one set: waiting does not help against local edits,
  // and a time left standing would hold back the sync after the user has dealt with them.
  EXPECT_FALSE(after.next_retry_after_ts.has_value());
}

// ---- Pull and push against real remotes ----

TEST(SyncPullPush, FirstSyncOfANewAgentCreatesTheBranchOnTheRemote) {
  Network network;
  Machine machine(network, "one");
  ScopedEnv on = machine.use();
  test::commit_file(machine.worktree, "notes.md", "first\n", "first notes");
  SyncSettings stored = load_sync_settings();
  stored.consecutive_failures = 3;
  stored.last_failure_ts = "2000-01-01T00:00:00Z";
  stored.last_failure_reason = "timeout";
  stored.next_retry_after_ts = "2000-01-01T00:15:00Z";
  ASSERT_TRUE(save_sync_settings(stored).ok());
  // The raw bytes of the settings file are kept, so the later comparison notices a change to any
  // field, including ones this test does not name.
  const std::string bytes = test::read_file(settings_path());

  // The remote has no such branch yet: the fetch fails and nothing is recorded.
  const PullReport pulled = sync_pull(BRANCH, machine.worktree);
  // The fetch did fail, but the pull reports a missing branch as a result of its own and keeps
  // git's error with it. That way a new agent's first sync is no failure.
  ASSERT_EQ(pulled.result, PullResult::RemoteLacksBranch);
  EXPECT_EQ(pulled.error->kind, GitErrorKind::NonZero);
  EXPECT_EQ(test::read_file(settings_path()), bytes);

  // The push creates the branch, and its success clears the three failures stored above.
  const GitOutcome pushed = sync_push(BRANCH, machine.worktree);
  EXPECT_TRUE(pushed.ok());
  EXPECT_EQ(remote_head(network), machine.head());
  const SyncSettings after = load_sync_settings();
  expect_no_failure(after);
  EXPECT_EQ(after.state, SyncState::Enabled);
}

TEST(SyncPullPush, AFetchThatHangsIsStoppedAtTheStepLimitAndCountsNothing) {
  Network network;
  Machine machine(network, "one");
  ScopedEnv on = machine.use();
  test::commit_file(machine.worktree, "notes.md", "first\n", "first notes");
  // The step limit is what is tested, so it is not scaled: a slow system (Wine's factor is
  // five) waits it out once. The gits around the fetch are quick ones.
  const ScopedEnv unscaled("VESK_TIME_LIMIT_FACTOR", "1");
  const test::StandInProgram hung_fetch("git", {"if-call-has", " fetch ", "sleep", "600000",
                                                "end-if", "run", test::FakeGit::real_git()});

  const auto started = std::chrono::steady_clock::now();
  const PullReport pulled = sync_pull(BRANCH, machine.worktree);
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_EQ(pulled.result, PullResult::Failed);
  EXPECT_EQ(pulled.failed_step, PullStep::Fetch);
  ASSERT_TRUE(pulled.error.has_value());
  EXPECT_EQ(pulled.error->kind, GitErrorKind::Timeout);
  // A fetch that failed tried nothing against the branch: nothing is counted.
  EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
  // One step of SYNC_STEP_TIMEOUT and the quick gits around it, never a limit of minutes
  // (times the factor of a slow system).
  EXPECT_LT(took, scaled_time_limit(2 * SYNC_STEP_TIMEOUT));
}

TEST(SyncPullPush, TwoMachinesSharingARemoteBackOffOnRejectionAndThenRebase) {
  Network network;
  Machine a(network, "a");
  Machine b(network, "b");
  {
    ScopedEnv on = a.use();
    test::commit_file(a.worktree, "notes.md", "shared\n", "shared notes");
    sync_after_commit(BRANCH, a.worktree);
    expect_no_failure(load_sync_settings());
  }
  {
    ScopedEnv on = b.use();
    // The machine has no commit of its own yet, so its head ends up as the very same commit and
    // not as a rebased copy.
    sync_after_commit(BRANCH, b.worktree);  // fast-forwards to a's commit
    expect_no_failure(load_sync_settings());
    EXPECT_EQ(b.head(), a.head());
  }

  // Both commit a change to the same line; b pulls before a pushes, so b's push is late.
  test::commit_file(a.worktree, "notes.md", "shared from a\n", "a edits");
  test::commit_file(b.worktree, "notes.md", "shared from b\n", "b edits");
  {
    ScopedEnv on = b.use();
    EXPECT_TRUE(sync_pull(BRANCH, b.worktree).ok());
  }
  {
    ScopedEnv on = a.use();
    sync_after_commit(BRANCH, a.worktree);
    expect_no_failure(load_sync_settings());
  }
  const std::string a_head = a.head();
  ASSERT_EQ(remote_head(network), a_head);
  {
    ScopedEnv on = b.use();
    const GitOutcome pushed = sync_push(BRANCH, b.worktree);
    ASSERT_FALSE(pushed.ok());
    const SyncSettings after = load_sync_settings();
    EXPECT_EQ(after.state, SyncState::Enabled);
    EXPECT_EQ(after.consecutive_failures, 1u);
    ASSERT_TRUE(after.last_failure_reason.has_value());
    EXPECT_EQ(*after.last_failure_reason,
              "nonzero: " + trim_white_space(pushed.error().stderr_text));
    EXPECT_NE(after.last_failure_reason->find("[rejected]"), std::string::npos);
    expect_retry_after(after, 60);
    EXPECT_EQ(remote_head(network), a_head);

    // The next commit within the minute does not sync at all.
    test::commit_file(b.worktree, "more.md", "more from b\n", "b adds more");
    // The retry time is still ahead, so the sync has to stop before it records anything: the file
    // stays as it was and the count stays at 1.
    const std::string bytes = test::read_file(settings_path());
    sync_after_commit(BRANCH, b.worktree);
    EXPECT_EQ(test::read_file(settings_path()), bytes);
    EXPECT_EQ(remote_head(network), a_head);

    // Once the retry time has passed, the sync rebases onto a's work and pushes.
    SyncSettings due = load_sync_settings();
    // Moving the retry time into the past stands in for waiting out the minute. The failure count
    // stays at 1, so the sync also has to clear it.
    due.next_retry_after_ts = "2000-01-01T00:00:00Z";
    ASSERT_TRUE(save_sync_settings(due).ok());
    // The edited file is tracked, but the commits coming in change only notes.md. If they touched
    // this file too, the pull could be held back by local changes instead of rebasing.
    test::write_file(b.worktree / "more.md", "uncommitted\n");
    test::write_file(b.worktree / "scratch.txt", "untracked\n");
    sync_after_commit(BRANCH, b.worktree);

    const SyncSettings synced = load_sync_settings();
    expect_no_failure(synced);
    EXPECT_EQ(synced.state, SyncState::Enabled);
    // Read after the sync, because rebasing gives this machine's commits new hashes.
    const std::string b_head = b.head();
    EXPECT_EQ(remote_head(network), b_head);
    EXPECT_EQ(test::git_in(b.worktree, {"merge-base", "--is-ancestor", a_head, b_head}).exit_code,
              0);
    // A note keeps both machines' lines where both changed the same place.
    EXPECT_EQ(test::git_ok(network.remote, {"show", std::string(BRANCH) + ":notes.md"}),
              "shared from a\nshared from b");
    // The remote holds the committed text, which shows that the uncommitted edit was not swept
    // into the push.
    EXPECT_EQ(test::git_ok(network.remote, {"show", std::string(BRANCH) + ":more.md"}),
              "more from b");
    // Uncommitted and untracked work stayed where it was, and no stash entry was made.
    EXPECT_EQ(test::git_ok(b.worktree, {"stash", "list"}), "");
    EXPECT_EQ(test::read_file(b.worktree / "scratch.txt"), "untracked\n");
    EXPECT_EQ(test::read_file(b.worktree / "more.md"), "uncommitted\n");
  }
}

TEST(SyncPullPush, ARebaseAndAPushFailingInOneRunCountTwice) {
  Network network;
  Machine a(network, "a");
  Machine b(network, "b");
  {
    ScopedEnv on = a.use();
    test::commit_file(a.worktree, "notes.md", "shared\n", "shared notes");
    sync_after_commit(BRANCH, a.worktree);
  }
  {
    ScopedEnv on = b.use();
    sync_after_commit(BRANCH, b.worktree);
    ASSERT_EQ(b.head(), a.head());
  }
  test::commit_file(a.worktree, "notes.md", "shared from a\n", "a edits");
  {
    ScopedEnv on = a.use();
    sync_after_commit(BRANCH, a.worktree);
    expect_no_failure(load_sync_settings());
  }
  // This commit starts from the shared notes and not from the commit just pushed, so the branches
  // have parted and the pull needs a rebase.
  test::commit_file(b.worktree, "notes.md", "shared from b\n", "b edits");
  {
    ScopedEnv on = b.use();
    // A rebase that fails whatever the strategy (a git that cannot rebase), then a push
    // that is rejected because the rebase did not happen.
    const test::StandInProgram git(
        "git", {"if-call-has", " rebase ", "err", "error: could not apply 1a2b3c4... b edits\n",
                "exit", "1", "end-if", "run", test::FakeGit::real_git()});
    sync_after_commit(BRANCH, b.worktree);

    const SyncSettings after = load_sync_settings();
    // The failed rebase takes the count from 0 to 1 and the rejected push from 1 to 2. They are
    // two causes, so the round shared by pull and push keeps both, and the second one sets the
    // delay of 300 seconds.
    EXPECT_EQ(after.consecutive_failures, 2u);
    ASSERT_TRUE(after.last_failure_reason.has_value());
    EXPECT_NE(after.last_failure_reason->find("[rejected]"), std::string::npos)
        << "the push is recorded last: " << *after.last_failure_reason;
    expect_retry_after(after, 300);
    // The rebase happened out of the worktree's sight: b's branch is checked out as it was.
    EXPECT_FALSE(fs::exists(b.git_dir() / "rebase-merge"));
    // This command fails on a detached HEAD, which is where a rebase run in the worktree itself
    // would have left it.
    EXPECT_EQ(test::git_ok(b.worktree, {"symbolic-ref", "--short", "HEAD"}), BRANCH);
    EXPECT_EQ(test::git_ok(b.worktree, {"log", "-1", "--format=%s"}), "b edits");

    // The next pull fails the same way; there was nothing left over to recover.
    SyncSettings due = after;
    due.next_retry_after_ts.reset();
    ASSERT_TRUE(save_sync_settings(due).ok());
    const PullReport again_pulled = sync_pull(BRANCH, b.worktree);
    EXPECT_EQ(again_pulled.result, PullResult::Failed);
    EXPECT_EQ(again_pulled.failed_step, PullStep::Rebase);
    const SyncSettings again = load_sync_settings();
    EXPECT_EQ(again.recovered_aborts, 0u);
    // The round of the earlier sync is over, so the same rebase failure counts again and takes 2
    // to 3.
    EXPECT_EQ(again.consecutive_failures, 3u);
  }
}

TEST(SyncPullPush, AMissingRemoteRepositoryStopsAllFurtherSync) {
  Network network;
  Machine machine(network, "one");
  ScopedEnv on = machine.use();
  SyncSettings stored = load_sync_settings();
  stored.consecutive_failures = 2;
  // A time long past lets the first sync through. It is still there afterwards, so when the second
  // sync does nothing, that is due to the Failing state and not to the back-off.
  stored.next_retry_after_ts = "2000-01-01T00:00:00Z";
  ASSERT_TRUE(save_sync_settings(stored).ok());
  test::commit_file(machine.worktree, "notes.md", "notes\n", "notes");
  {
    // Only the push gets this answer; the fetch reaches the real remote, which merely lacks the
    // branch. The missing repository is therefore noticed at the push.
    const test::StandInProgram git(
        "git", {"if-call-has", " push ", "err", "remote: Repository not found.\n", "exit", "128",
                "end-if", "run", test::FakeGit::real_git()});
    sync_after_commit(BRANCH, machine.worktree);
  }
  const SyncSettings after = load_sync_settings();
  EXPECT_EQ(after.state, SyncState::Failing);
  EXPECT_EQ(after.last_failure_reason, "remote-404");
  EXPECT_TRUE(after.last_failure_ts.has_value());
  EXPECT_EQ(after.consecutive_failures, 2u);
  EXPECT_EQ(after.next_retry_after_ts, "2000-01-01T00:00:00Z");

  // Every call to git from here on is noted and fails, so an empty list proves that neither
  // function below even tried one.
  RecordingGit git(RecordingGit::Then::Fail);
  const std::string bytes = test::read_file(settings_path());
  test::write_file(machine.worktree / "more.md", "more\n");
  sync_after_commit(BRANCH, machine.worktree);
  ensure_origin_remote(machine.worktree);
  EXPECT_TRUE(git.calls().empty());
  EXPECT_EQ(test::read_file(settings_path()), bytes);
}

TEST(SyncPullPush, GitMissingWhileEnabledRecordsSpawnFailedForThePushOnly) {
  Network network;
  Machine machine(network, "one");
  ScopedEnv on = machine.use();
  // Git is taken away only after the machine is built, since making its worktree needs it.
  test::NoGitOnPath no_git;

  sync_after_commit(BRANCH, machine.worktree);

  const SyncSettings after = load_sync_settings();
  EXPECT_EQ(after.consecutive_failures, 1u);
  EXPECT_EQ(after.last_failure_reason, "spawn-failed");
  expect_retry_after(after, 60);
  EXPECT_EQ(after.state, SyncState::Enabled);
}

TEST(SyncPullPush, EveryCommandNamesTheWorktreeAndOnlyNetworkCommandsDisablePrompts) {
  Network network;
  Machine machine(network, "one");
  ScopedEnv on = machine.use();
  // The variable is removed from the test's own environment, so that a recorded 0 can only have
  // been set by the code for that command.
  ScopedEnv no_prompt_setting("GIT_TERMINAL_PROMPT", std::nullopt);
  test::commit_file(machine.worktree, "notes.md", "one\n", "one");
  // The first sync creates the remote branch and origin/a-brisk. The second commit then leaves the
  // branch exactly one commit ahead, with something to push and nothing to bring in.
  sync_after_commit(BRANCH, machine.worktree);
  test::commit_file(machine.worktree, "notes.md", "two\n", "two");

  // Both tips are read before the recorder is in place, so these git calls do not end up in the
  // list.
  const std::string local_tip = machine.head();
  const std::string upstream = test::git_ok(machine.worktree, {"rev-parse", "origin/a-brisk"});

  RecordingGit git(RecordingGit::Then::RunRealGit, "GIT_TERMINAL_PROMPT");
  sync_after_commit(BRANCH, machine.worktree);

  const std::string dir = display_path_text(machine.worktree);
  // Nothing to bring in: the worktree is neither rebased nor touched. The two tips come from
  // git's own ref files.
  const std::vector<std::string> expected = {
      "GIT_TERMINAL_PROMPT=0 -C " + dir + " fetch origin a-brisk",
      "GIT_TERMINAL_PROMPT=unset -C " + dir +
          " log --left-right --boundary --cherry-mark -z "
          "--format=%m%x1f%H%x1f%P%x1f%(trailers:key=Settled,valueonly,separator=%x1e) " +
          local_tip + "..." + upstream,
      // A remote on a local path: its receive-pack runs none of its hooks.
      "GIT_TERMINAL_PROMPT=0 -C " + dir + " push " +
          (git_shell_runs_any_command()
               ? "--receive-pack=git -c core.hooksPath=" + std::string(platform::null_device()) +
                     " receive-pack "
               : std::string()) +
          "origin a-brisk",
  };
  // The whole list is compared, in order, so an extra git command anywhere in a sync fails this
  // test as surely as a changed one.
  EXPECT_EQ(git.calls(), expected);
  EXPECT_EQ(remote_head(network), machine.head());
  expect_no_failure(load_sync_settings());
}

TEST(SyncPullPush, ARejectedPushToARemoteWhosePathHolds404IsAnOrdinaryFailure) {
  Network network;
  // The same remote under a name with 404 in it: git names it in every message.
  const fs::path remote404 = network.dir / "agent404" / "remote.git";
  // The new parent directory has to exist before the rename. The remote field keeps the old path,
  // so remote_head cannot be used in this test.
  fs::create_directories(remote404.parent_path());
  fs::rename(network.remote, remote404);
  Machine a(network, "a");
  Machine b(network, "b");
  for (const Machine* machine : {&a, &b}) {
    // The machines were set up with the old path, where nothing is left, so origin has to be
    // pointed at the new place before the first push.
    test::git_ok(machine->worktree, {"remote", "set-url", "origin", remote404.string()});
  }
  test::commit_file(a.worktree, "notes.md", "from a\n", "a");
  test::commit_file(b.worktree, "other.md", "from b\n", "b");
  {
    ScopedEnv on = a.use();
    ASSERT_TRUE(sync_push(BRANCH, a.worktree).ok());
  }
  ScopedEnv on = b.use();
  const GitOutcome pushed = sync_push(BRANCH, b.worktree);
  ASSERT_FALSE(pushed.ok());
  // Makes sure that 404 really is in git's message. Without it the checks below would pass without
  // testing anything.
  ASSERT_NE(pushed.error().stderr_text.find("404"), std::string::npos);
  const SyncSettings after = load_sync_settings();
  EXPECT_EQ(after.state, SyncState::Enabled);
  EXPECT_EQ(after.consecutive_failures, 1u);
  EXPECT_NE(after.last_failure_reason, "remote-404");
}

}  // namespace
}  // namespace vesk
