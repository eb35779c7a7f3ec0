// Tests of the sync gate and origin wiring against real worktrees and remotes.
#include "vesk/sync.h"

#include <gtest/gtest.h>

#include "common/sync/sync_bookkeeping.h"
#include "support/sync_machine.h"
#include "support/sync_repos.h"
#include "support/test_support.h"
#include "vesk/path_text.h"
#include "vesk/sync_pull_push.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

using test::RecordingGit;

// An agent worktree linked to its own seed, plus a bare remote, in one temporary directory.
struct Fixture {
  // Members are built in the order they are declared, and the later ones depend on the earlier:
  // the isolation is in place before a repository is made, the paths need `dir`, and `worktree`
  // needs `root`. Reordering them would read members that are not built yet.
  test::ScopedGitIsolation isolation;
  test::RepoDir dir;
  std::filesystem::path remote = test::make_bare_repo(dir / "remote.git");
  std::filesystem::path root = test::make_root_repo(dir / "root.git");
  std::filesystem::path worktree = test::make_agent_worktree(dir.path(), root, "brisk", "a-brisk");
};

// State and URL are set independently, so a test can pair a usable URL with a state that must not
// sync, or Enabled with no URL. The other fields keep their defaults.
SyncSettings settings_with(SyncState state, std::optional<std::string> remote_url) {
  SyncSettings settings;
  settings.state = state;
  settings.remote_url = std::move(remote_url);
  return settings;
}

// The names come one per line in git's sorted order, without a final newline; a worktree without
// remotes gives an empty string.
std::string remotes_of(const std::filesystem::path& worktree) {
  return test::git_ok(worktree, {"remote"});
}

// Reads the configured value itself, since `git remote get-url` would apply any insteadOf
// rewriting and hide what was really stored.
std::string origin_url(const std::filesystem::path& worktree) {
  return test::git_ok(worktree, {"config", "--get", "remote.origin.url"});
}

std::filesystem::file_time_type mtime_of(const std::filesystem::path& path) {
  return std::filesystem::last_write_time(path);
}

TEST(SyncGate, StatesOtherThanEnabledRunNoGitAndLeaveTheSettingsFileAlone) {
  for (const SyncState state :
       {SyncState::Unset, SyncState::Declined, SyncState::RemindLater, SyncState::Failing}) {
    SCOPED_TRACE(std::string(sync_state_text(state)));
    Fixture fixture;
    test::ScopedDataHome home;
    // A real remote and a retry time long past leave the state as the one thing that can hold the
    // sync back.
    SyncSettings stored = settings_with(state, fixture.remote.string());
    stored.next_retry_after_ts = "2000-01-01T00:00:00Z";
    ASSERT_TRUE(save_sync_settings(stored).ok());
    const auto path = settings_path();
    const std::string bytes = test::read_file(path);
    // Comparing bytes alone would miss a rewrite with identical contents; the modification time
    // shows that too.
    const auto mtime = mtime_of(path);

    // Made after the repositories and the settings, so the git runs that set them up are not among
    // its calls.
    RecordingGit git(RecordingGit::Then::Fail);
    ensure_origin_remote(fixture.worktree);
    sync_after_commit("a-brisk", fixture.worktree);

    EXPECT_TRUE(git.calls().empty());
    EXPECT_EQ(test::read_file(path), bytes);
    EXPECT_EQ(mtime_of(path), mtime);
    EXPECT_EQ(remotes_of(fixture.worktree), "");
    // The bytes are known to be unchanged here, so this checks the round trip: the state under
    // test was stored and read back as itself, not as some fallback.
    EXPECT_EQ(load_sync_settings(), stored);
  }
}

TEST(SyncGate, WithoutASettingsFileNothingRunsAndNoFileAppears) {
  Fixture fixture;
  test::ScopedDataHome home;
  RecordingGit git(RecordingGit::Then::Fail);

  ensure_origin_remote(fixture.worktree);
  sync_after_commit("a-brisk", fixture.worktree);

  EXPECT_TRUE(git.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "settings.json"));
  EXPECT_EQ(remotes_of(fixture.worktree), "");
  EXPECT_FALSE(
      std::filesystem::exists(fixture.dir / "seed" / "worktrees" / "brisk" / "rebase-merge"));
}

// With no URL there is no origin, yet the sync still addresses the remote by that name. Both git
// commands therefore fail, and the test follows how that failure is recorded.
TEST(SyncGate, EnabledWithoutRemoteUrlAddsNoOriginButPullsAndPushesAndRecordsThePush) {
  Fixture fixture;
  test::ScopedDataHome home;
  ASSERT_TRUE(save_sync_settings(settings_with(SyncState::Enabled, std::nullopt)).ok());
  RecordingGit git(RecordingGit::Then::RunRealGit);

  ensure_origin_remote(fixture.worktree);
  // Checked before the sync runs, to pin that a missing URL stops the origin step before it even
  // lists the remotes.
  EXPECT_TRUE(git.calls().empty());
  sync_after_commit("a-brisk", fixture.worktree);

  const std::string dir = display_path_text(fixture.worktree);
  // The failed fetch does not keep the push from being tried, and nothing runs between them.
  const std::vector<std::string> expected = {"-C " + dir + " fetch origin a-brisk",
                                             "-C " + dir + " push origin a-brisk"};
  EXPECT_EQ(git.calls(), expected);
  EXPECT_EQ(remotes_of(fixture.worktree), "");

  const SyncSettings after = load_sync_settings();
  EXPECT_EQ(after.state, SyncState::Enabled);
  // Two git commands failed, but they belong to one sync and count as one failure.
  EXPECT_EQ(after.consecutive_failures, 1u);
  ASSERT_TRUE(after.last_failure_reason.has_value());
  EXPECT_TRUE(after.last_failure_reason->starts_with("nonzero: fatal: 'origin'"))
      << *after.last_failure_reason;
  ASSERT_TRUE(after.last_failure_ts.has_value());
  // The first failure sets a wait of 60 seconds, counted from the recorded failure time: a failure
  // at 05:06:07 may be retried from 05:07:07. Deriving it from the stored text keeps the test
  // independent of the clock.
  EXPECT_EQ(after.next_retry_after_ts, timestamp_plus(*after.last_failure_ts, 60));
}

TEST(SyncGate, EnabledWithRemoteUrlAddsOriginOnceWithTheUrlVerbatim) {
  Fixture fixture;
  test::ScopedDataHome home;
  ASSERT_TRUE(save_sync_settings(settings_with(SyncState::Enabled, fixture.remote.string())).ok());
  const std::string bytes = test::read_file(settings_path());

  ensure_origin_remote(fixture.worktree);
  // The second call meets the origin that the first one added and must leave it as it is.
  ensure_origin_remote(fixture.worktree);

  EXPECT_EQ(remotes_of(fixture.worktree), "origin");
  EXPECT_EQ(origin_url(fixture.worktree), fixture.remote.string());
  EXPECT_EQ(test::read_file(settings_path()), bytes);
}

TEST(SyncGate, UrlsThatLookLikeOptionsAreStoredAsUrls) {
  // `--tags` is a real option of `git remote add`; parsed as one, it would leave the command
  // without a URL and no origin would be added.
  for (const std::string url : {"--tags", "-weird/url", "--upload-pack=touch pwned", ""}) {
    SCOPED_TRACE(url);
    Fixture fixture;
    test::ScopedDataHome home;
    ASSERT_TRUE(save_sync_settings(settings_with(SyncState::Enabled, url)).ok());

    ensure_origin_remote(fixture.worktree);

    // An empty URL counts as present, and git takes it as it is.
    EXPECT_EQ(remotes_of(fixture.worktree), "origin");
    EXPECT_EQ(origin_url(fixture.worktree), url);
  }
}

TEST(SyncGate, AnExistingOriginKeepsItsOwnUrl) {
  Fixture fixture;
  test::ScopedDataHome home;
  // The URL differs from the one in the settings, so an overwrite would show. Replacing an
  // existing origin is what `point_origins_at` does, tested below.
  test::git_ok(fixture.worktree, {"remote", "add", "origin", "/elsewhere/repo.git"});
  ASSERT_TRUE(save_sync_settings(settings_with(SyncState::Enabled, fixture.remote.string())).ok());

  ensure_origin_remote(fixture.worktree);

  EXPECT_EQ(remotes_of(fixture.worktree), "origin");
  EXPECT_EQ(origin_url(fixture.worktree), "/elsewhere/repo.git");
}

TEST(SyncGate, OtherRemotesDoNotCountAsOrigin) {
  Fixture fixture;
  test::ScopedDataHome home;
  // This name begins with "origin", so a prefix or substring match on the listing would wrongly
  // find an origin and add none.
  test::git_ok(fixture.worktree, {"remote", "add", "origin2", "/elsewhere/two.git"});
  test::git_ok(fixture.worktree, {"remote", "add", "upstream", "/elsewhere/up.git"});
  ASSERT_TRUE(save_sync_settings(settings_with(SyncState::Enabled, fixture.remote.string())).ok());

  ensure_origin_remote(fixture.worktree);

  EXPECT_EQ(remotes_of(fixture.worktree), "origin\norigin2\nupstream");
  EXPECT_EQ(origin_url(fixture.worktree), fixture.remote.string());
  EXPECT_EQ(test::git_ok(fixture.worktree, {"config", "--get", "remote.upstream.url"}),
            "/elsewhere/up.git");
}

// Going on to add is harmless when the listing fails: if an origin did exist, `git remote add`
// would refuse and keep its URL.
TEST(SyncGate, AFailedRemoteListingLeadsToAddingOrigin) {
  Fixture fixture;
  test::ScopedDataHome home;
  ASSERT_TRUE(save_sync_settings(settings_with(SyncState::Enabled, fixture.remote.string())).ok());
  // The listing ("-C <dir> remote", the only call ending in "remote") fails; everything else
  // is real.
  const test::StandInProgram git(
      "git", {"if-last-arg", "remote", "exit", "1", "end-if", "run", test::FakeGit::real_git()});

  ensure_origin_remote(fixture.worktree);

  EXPECT_EQ(remotes_of(fixture.worktree), "origin");
  EXPECT_EQ(origin_url(fixture.worktree), fixture.remote.string());
}

// Byte order equals time order because the texts have one fixed-width UTC form, largest unit
// first. For 2026-01-01 against 2025-12-31 the fourth character decides, '6' over '5', whatever
// follows. No retry time means nothing to wait for.
TEST(SyncGate, RetryPendingComparesTheTextsByteByByte) {
  struct Case {
    std::optional<std::string> retry;
    std::string now;
    bool pending;
  };
  const Case cases[] = {
      {std::nullopt, "2025-03-04T05:06:07Z", false},
      {"2025-03-04T05:06:07Z", "2025-03-04T05:06:07Z", false},  // equal: due now
      {"2025-03-04T05:06:08Z", "2025-03-04T05:06:07Z", true},   // one second later
      {"2025-03-04T05:06:06Z", "2025-03-04T05:06:07Z", false},
      {"2026-01-01T00:00:00Z", "2025-12-31T23:59:59Z", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry.value_or("absent") + " vs " + c.now);
    SyncSettings settings;
    settings.next_retry_after_ts = c.retry;
    EXPECT_EQ(retry_pending(settings, c.now), c.pending);
  }
}

TEST(SyncGate, AFutureRetryTimeHoldsTheSyncBackAndADueOneDoesNot) {
  Fixture fixture;
  test::ScopedDataHome home;
  SyncSettings stored = settings_with(SyncState::Enabled, fixture.remote.string());
  stored.consecutive_failures = 1;
  // An hour ahead, so that even a slow run cannot reach the retry time before the gate looks.
  stored.next_retry_after_ts = timestamp_plus(now_timestamp(), 3600);
  ASSERT_TRUE(save_sync_settings(stored).ok());
  const std::string bytes = test::read_file(settings_path());
  {
    RecordingGit git(RecordingGit::Then::Fail);
    sync_after_commit("a-brisk", fixture.worktree);
    EXPECT_TRUE(git.calls().empty());
    EXPECT_EQ(test::read_file(settings_path()), bytes);
  }

  // A retry time of this very second is due (or already past by the time the gate looks).
  stored.next_retry_after_ts = now_timestamp();
  ASSERT_TRUE(save_sync_settings(stored).ok());
  RecordingGit git(RecordingGit::Then::RunRealGit);
  sync_after_commit("a-brisk", fixture.worktree);
  // Any git call proves that the gate opened; whether the sync then succeeds is not checked here.
  EXPECT_FALSE(git.calls().empty());
}

TEST(PointOrigins, ANewRemoteDropsTheOldRemotesBranchesSoNothingLooksUpToDateAgainstIt) {
  const test::SyncRemote old_remote;
  const test::SyncMachine machine(old_remote);
  machine.commit("notes.md", "notes\n");
  const std::filesystem::path worktree = machine.worktree();
  // Without tracking refs at the start, the check that they are gone would pass without proving
  // anything.
  ASSERT_NE(test::git_ok(worktree, {"for-each-ref", "refs/remotes/origin/"}), "");
  const test::TempDir elsewhere;
  const std::filesystem::path new_remote = test::make_bare_repo(elsewhere / "new.git");

  const auto on = machine.use();
  // The result names the agents whose origin was changed.
  EXPECT_EQ(point_origins_at(path_text_lossy(new_remote)), std::vector<std::string>{"brisk"});

  EXPECT_EQ(origin_url(worktree), path_text_lossy(new_remote));
  // A tracking ref left from the old remote would still match the branch, making it look already
  // pushed while the new remote is empty.
  EXPECT_EQ(test::git_ok(worktree, {"for-each-ref", "refs/remotes/origin/"}), "");
  // The new remote has nothing yet: the pull says so, and the push brings the branch there.
  const SyncReport synced = pull_then_push("a-brisk", worktree);
  EXPECT_EQ(synced.pull.result, PullResult::RemoteLacksBranch);
  EXPECT_TRUE(synced.pushed());
  // Equal hashes show that the commit itself arrived, beyond the report's word for it.
  EXPECT_EQ(test::git_ok(new_remote, {"rev-parse", "a-brisk"}),
            test::git_ok(worktree, {"rev-parse", "HEAD"}));
}

}  // namespace
}  // namespace vesk
