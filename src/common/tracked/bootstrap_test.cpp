// Tests for seeding the bare seed repository and for later calls on a seeded data home.
#include "common/tracked/bootstrap.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/tracked/commit.h"
#include "common/tracked/worktree.h"
#include "common/veskery.h"
#include "support/sync_repos.h"
#include "support/test_support.h"

namespace vesk {
namespace {

using testing::git_ok;
using testing::IsolatedGitConfig;
using testing::RecordingGit;
using testing::ScopedDataHome;

// Git's SHA-1 name for a tree without entries. The bootstrap gets it by hashing empty input and
// hands it to commit-tree, so it turns up both in the commit and in the recorded commands.
constexpr std::string_view kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
// The seed commit: the empty tree, the fixed identity and SEED_COMMIT_DATE.
constexpr std::string_view kSeedCommit = "f03f2d044bca27ae6538e9deb9fc435cbdd659c5";

// Spelled out here instead of asking seed_dir(), so a change of the directory layout fails these
// tests rather than being followed silently.
fs::path expected_seed(const ScopedDataHome& home) {
  return home.path() / "psyches" / "tracked" / "seed";
}

TEST(EnsureTrackedRepo, FreshDataHomeGetsABareSeedWithOneEmptyCommitOnMain) {
  IsolatedGitConfig config;
  ScopedDataHome home;

  auto seed = ensure_tracked_repo();
  ASSERT_TRUE(seed.ok()) << seed.error().debug();
  const fs::path dir = expected_seed(home);
  EXPECT_EQ(seed.value(), dir);

  EXPECT_EQ(git_ok(dir, {"rev-parse", "--is-bare-repository"}), "true");
  // These three settings are written into the seed's own config, one git call each, after init and
  // before any object is stored.
  EXPECT_EQ(git_ok(dir, {"config", "gc.worktreePruneExpire"}), "never");
  EXPECT_EQ(git_ok(dir, {"config", "core.autocrlf"}), "false");
  EXPECT_EQ(git_ok(dir, {"config", "core.eol"}), "lf");
  EXPECT_EQ(git_ok(dir, {"symbolic-ref", "HEAD"}), "refs/heads/main");

  EXPECT_EQ(git_ok(dir, {"rev-list", "--count", "main"}), "1");
  // Tree, parents (none), subject and body, author and committer of the one commit.
  EXPECT_EQ(git_ok(dir, {"log", "-1", "--format=%T|%P|%B", "main"}),
            std::string(kEmptyTree) + "||init: tracked seed");
  // Author and committer are both pinned: git records them separately, and a difference in either
  // would give the commit another name.
  EXPECT_EQ(git_ok(dir, {"log", "-1", "--format=%an|%ae|%cn|%ce", "main"}),
            "zem-bootstrap|zem-bootstrap@localhost|zem-bootstrap|zem-bootstrap@localhost");

  // Every object the seed refers to is stored, the empty tree included.
  const testing::GitRun fsck = testing::git_in(dir, {"fsck", "--strict", "--no-progress"});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.err;
  // fsck can exit with 0 and still print notices, for instance about a dangling object, so both
  // streams have to be empty as well.
  EXPECT_EQ(fsck.out + fsck.err, "");
}

// The identity is kept in two forms: "key=value" for git's -c option, and bare values for the
// GIT_AUTHOR_* and GIT_COMMITTER_* variables. They are separate literals, so the last two checks
// tie them together: "user.name=" plus the name must equal the override.
TEST(EnsureTrackedRepo, IdentityIsOneFixedLocalAddress) {
  EXPECT_STREQ(COMMIT_IDENTITY.name_override, "user.name=zem-bootstrap");
  EXPECT_STREQ(COMMIT_IDENTITY.email_override, "user.email=zem-bootstrap@localhost");
  EXPECT_EQ(std::string("user.name=") + COMMIT_IDENTITY.name, COMMIT_IDENTITY.name_override);
  EXPECT_EQ(std::string("user.email=") + COMMIT_IDENTITY.email, COMMIT_IDENTITY.email_override);
}

TEST(EnsureTrackedRepo, SeedCommitIsTheSameObjectWhateverTheUsersIdentityAndClock) {
  // The seed commit written out byte for byte and hashed by plain git.
  testing::TempDir scratch;
  // A commit's name is a hash over exactly these bytes. There is no parent line because this is a
  // root commit, and the message ends in the newline that commit-tree adds to the text given with
  // -m.
  testing::write_file(scratch / "commit",
                      "tree " + std::string(kEmptyTree) +
                          "\n"
                          "author zem-bootstrap <zem-bootstrap@localhost> 1704067200 +0000\n"
                          "committer zem-bootstrap <zem-bootstrap@localhost> 1704067200 +0000\n"
                          "\n"
                          "init: tracked seed\n");
  // Without -w the name is only computed and nothing is stored, so the scratch directory need not
  // be a repository.
  const std::string independent =
      git_ok(scratch.path(), {"hash-object", "-t", "commit", (scratch / "commit").string()});
  EXPECT_EQ(independent, kSeedCommit);

  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
  } machines[] = {
      {"no identity or date in the environment",
       {{"GIT_AUTHOR_NAME", std::nullopt},
        {"GIT_AUTHOR_EMAIL", std::nullopt},
        {"GIT_AUTHOR_DATE", std::nullopt},
        {"GIT_COMMITTER_NAME", std::nullopt},
        {"GIT_COMMITTER_EMAIL", std::nullopt},
        {"GIT_COMMITTER_DATE", std::nullopt}}},
      {"another identity and date in the environment",
       {{"GIT_AUTHOR_NAME", "someone"},
        {"GIT_AUTHOR_EMAIL", "someone@example.com"},
        {"GIT_AUTHOR_DATE", "2031-05-06T07:08:09+02:00"},
        {"GIT_COMMITTER_NAME", "someone else"},
        {"GIT_COMMITTER_EMAIL", "else@example.com"},
        {"GIT_COMMITTER_DATE", "2032-01-02T03:04:05Z"}}},
  };
  // Both rounds must reach the same constant. If the bootstrap did not pin the variables, the
  // first round would take its date from the clock and the second would record "someone" and the
  // 2031 and 2032 dates, since the environment outranks -c.
  for (const auto& machine : machines) {
    SCOPED_TRACE(machine.what);
    IsolatedGitConfig config;
    // Holds the overrides until the end of the round, so they are in force while the bootstrap
    // runs git.
    std::vector<std::unique_ptr<testing::ScopedEnv>> env;
    for (const auto& [name, value] : machine.env) {
      env.push_back(std::make_unique<testing::ScopedEnv>(name, value));
    }
    ScopedDataHome home;
    auto seed = ensure_tracked_repo();
    ASSERT_TRUE(seed.ok()) << seed.error().debug();
    EXPECT_EQ(git_ok(seed.value(), {"rev-parse", "main"}), kSeedCommit);
  }
}

// The order carries meaning: init creates the repository the other commands address with -C,
// commit-tree needs the tree name printed by hash-object, and update-ref needs the commit name
// printed by commit-tree. A count of eight also shows that the layout migration runs no git on a
// fresh data home.
TEST(EnsureTrackedRepo, FirstCallRunsTheEightBootstrapCommandsInOrder) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  RecordingGit log(RecordingGit::Then::RunRealGit);

  ASSERT_TRUE(ensure_tracked_repo().ok());
  const std::string seed = expected_seed(home).string();
  const std::vector<std::string> calls = log.calls();
  // An assertion that ends the test, because the checks below index up to calls[7].
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0], "init --bare -- " + seed);
  EXPECT_EQ(calls[1], "-C " + seed + " config gc.worktreePruneExpire never");
  EXPECT_EQ(calls[2], "-C " + seed + " config core.autocrlf false");
  EXPECT_EQ(calls[3], "-C " + seed + " config core.eol lf");
  EXPECT_EQ(calls[4], "-C " + seed + " hash-object -w -t tree --stdin");
  // The log joins arguments with spaces, so the message shows without quotes although it is passed
  // as one argument.
  EXPECT_EQ(calls[5], "-C " + seed +
                          " -c user.name=zem-bootstrap -c user.email=zem-bootstrap@localhost "
                          "commit-tree " +
                          std::string(kEmptyTree) + " -m init: tracked seed");
  // rfind with position 0 can match only at the start, so this is a prefix check; the commit name
  // that follows is left open here.
  EXPECT_EQ(calls[6].rfind("-C " + seed + " update-ref refs/heads/main ", 0), 0u) << calls[6];
  EXPECT_EQ(calls[7], "-C " + seed + " symbolic-ref HEAD refs/heads/main");
}

TEST(EnsureTrackedRepo, SecondCallOnlyPrunes) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  ASSERT_TRUE(ensure_tracked_repo().ok());

  // Installed after the first call, so the eight bootstrap commands stay out of this log.
  RecordingGit log(RecordingGit::Then::RunRealGit);
  auto again = ensure_tracked_repo();
  ASSERT_TRUE(again.ok()) << again.error().debug();
  EXPECT_EQ(again.value(), expected_seed(home));
  EXPECT_EQ(log.calls(),
            std::vector<std::string>{"-C " + expected_seed(home).string() + " worktree prune"});
}

TEST(EnsureTrackedRepo, SeedHoldingOnlyHeadCountsAsBootstrapped) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  const fs::path seed = expected_seed(home);
  fs::create_directories(seed);
  // HEAD is the one file the bootstrap looks for. The prune's result is discarded, so the call
  // succeeds even though this directory is not a complete repository.
  testing::write_file(seed / "HEAD", "ref: refs/heads/main\n");

  RecordingGit log(RecordingGit::Then::RunRealGit);
  auto result = ensure_tracked_repo();
  ASSERT_TRUE(result.ok()) << result.error().debug();
  EXPECT_EQ(result.value(), seed);
  EXPECT_EQ(log.calls(), std::vector<std::string>{"-C " + seed.string() + " worktree prune"});
  // A missing config file confirms that neither init nor the config commands ran.
  EXPECT_FALSE(fs::exists(seed / "config"));
}

TEST(EnsureTrackedRepo, SeedPathTakenByAFileGivesIoAndRunsNoGit) {
  ScopedDataHome home;
  fs::create_directories(expected_seed(home).parent_path());
  // With a plain file in the seed's place, the HEAD lookup finds nothing and create_directories
  // then reports an error, which is returned before the first git command.
  testing::write_file(expected_seed(home), "not a directory");

  RecordingGit log(RecordingGit::Then::RunRealGit);
  auto result = ensure_tracked_repo();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), TrackedError::Kind::Io);
  EXPECT_TRUE(log.calls().empty());
}

TEST(EnsureTrackedRepo, FailingCommandStopsTheSequenceWithGitsText) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  // The script refuses the core.autocrlf command with exit code 3 before it reaches the logging
  // line, so the refused call is missing from "calls". Other commands are logged and passed on to
  // the real git.
  testing::FakeGit git(
      "case \"$*\" in *core.autocrlf*) printf 'error: refused\\n' >&2; exit 3;; esac\n"
      "printf '%s\\n' \"$*\" >> \"$ZEM_HOME/calls\"\n"
      "exec '" +
      testing::FakeGit::real_git() + "' \"$@\"");

  auto result = ensure_tracked_repo();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), TrackedError::Kind::GitFailed);
  EXPECT_EQ(result.error().text(), "error: refused\n");
  // Only init and the first config ran; the repository now counts as bootstrapped.
  EXPECT_EQ(testing::read_file(home.path() / "calls"),
            "init --bare -- " + expected_seed(home).string() + "\n-C " +
                expected_seed(home).string() + " config gc.worktreePruneExpire never\n");
  EXPECT_TRUE(fs::exists(expected_seed(home) / "HEAD"));
}

// Moves the process into a directory for the object's lifetime.
class ScopedCurrentDir {
 public:
  // The old directory is saved in the initializer, before the body changes it.
  explicit ScopedCurrentDir(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~ScopedCurrentDir() {
    // The error_code overload keeps a failed return from throwing out of the destructor.
    std::error_code ec;
    fs::current_path(previous_, ec);
  }
  // A copy would change the directory back a second time, at a moment of its own.
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  fs::path previous_;
};

TEST(EnsureTrackedRepo, RelativeDataHomeBeginningWithDashIsAPathNotAnOption) {
  IsolatedGitConfig config;
  testing::TempDir dir;
  // Declared after the temporary directory, so it is destroyed first and the process has left that
  // directory before it is removed.
  ScopedCurrentDir inside(dir.path());
  testing::ScopedEnv home("ZEM_HOME", "-home");

  auto seed = ensure_tracked_repo();
  ASSERT_TRUE(seed.ok()) << seed.error().debug();
  const fs::path absolute = dir.path() / "-home" / "psyches" / "tracked" / "seed";
  EXPECT_EQ(git_ok(absolute, {"rev-parse", "--is-bare-repository"}), "true");
  EXPECT_EQ(git_ok(absolute, {"rev-list", "--count", "main"}), "1");

  // The rest of the road takes the same relative paths.
  auto worktree = ensure_worktree("brisk");
  ASSERT_TRUE(worktree.ok()) << worktree.error().debug();
  testing::write_file(worktree.value() / "test.md", "x\n");
  auto committed = commit_agent_payload("brisk", {"test.md"}, "m");
  ASSERT_TRUE(committed.ok()) << committed.error().debug();
  // Two commits: the seed commit the agent's branch starts from and the payload committed above.
  EXPECT_EQ(git_ok(absolute.parent_path() / "agents" / "brisk", {"rev-list", "--count", "HEAD"}),
            "2");
}

TEST(EnsureTrackedRepo, MissingGitGivesGitUnavailableAndWarnsOnce) {
  ScopedDataHome home;
  testing::NoGitOnPath no_git;
  // The flag outlives a single test, so one that ran earlier in this process may have set it and
  // would suppress the warning expected here.
  git_unavailable_warned = false;

  ::testing::internal::CaptureStderr();
  // Init fails each time, so no HEAD appears and each call takes the first-use path again; the
  // warning must still be printed just once.
  for (int i = 0; i < 3; ++i) {
    auto result = ensure_tracked_repo();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), TrackedError::Kind::GitUnavailable);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "WARNING: git unavailable \u2014 tracked-dir not versioned (commune/signoff still "
            "functional)\n");
  const fs::path seed = expected_seed(home);
  EXPECT_TRUE(fs::is_directory(seed));
  // The directory is created before git is first run, so it remains after the failure, but empty.
  EXPECT_TRUE(fs::is_empty(seed));
}

}  // namespace
}  // namespace vesk
