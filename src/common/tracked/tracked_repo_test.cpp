// Tests for seeding the bare seed repository and for later calls on a seeded data home.
#include "vesk/tracked/tracked_repo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/time_limit_factor.h"
#include "common/tracked/checkout_pins.h"
#include "common/tracked/git_unavailable_flag.h"
#include "platform/process.h"
#include "support/file_time.h"
#include "support/stand_in_program.h"
#include "support/stress_rounds.h"
#include "support/sync_repos.h"
#include "support/test_support.h"
#include "support/vesk_process.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/git_limits.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

using test::git_ok;
using test::IsolatedGitConfig;
using test::RecordingGit;
using test::ScopedDataHome;

// Checks how ensure_tracked_repo makes the bare seed repository, what it leaves alone on later
// calls, and what remains after it fails, races or is killed. The bootstrap works in a temporary
// directory beside the seed, and the finished directory then takes the seed's name, so the tests
// look both for a complete seed and for leftover temporaries. The seed commit is the same object
// on any machine, so its hash can be compared with one constant. Most tests call the function in
// this process on a data home of their own; the last ones run the vesk command as child processes,
// which can overlap and be killed.
constexpr std::string_view EMPTY_TREE = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
// The seed commit: the empty tree, the fixed identity and SEED_COMMIT_DATE.
constexpr std::string_view SEED_COMMIT = "f03f2d044bca27ae6538e9deb9fc435cbdd659c5";

fs::path expected_seed(const ScopedDataHome& home) {
  return home.path() / "psyches" / "tracked" / "seed";
}

// The names in a directory, sorted.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order, and the tests compare with fixed lists. A missing
  // directory throws, so the caller's directory has to exist.
  std::sort(names.begin(), names.end());
  return names;
}

// The temporaries a bootstrap keeps beside the seed, by their names.
std::vector<std::string> temporaries_in(const fs::path& tracked) {
  std::vector<std::string> found;
  for (const std::string& name : entries_of(tracked)) {
    if (name.starts_with("seed.tmp.") || name.starts_with("seed.old.")) found.push_back(name);
  }
  return found;
}

// A seed as a complete bootstrap leaves it: the one seed commit on main, HEAD on main, and
// every object it refers to stored.
void expect_finished_seed(const fs::path& seed) {
  EXPECT_EQ(git_ok(seed, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(git_ok(seed, {"rev-parse", "main"}), SEED_COMMIT);
  // Lists the commits without parents over all refs. A second root, such as one left by a
  // bootstrap running at the same time, would add a line and fail the comparison.
  EXPECT_EQ(git_ok(seed, {"rev-list", "--max-parents=0", "--all"}), SEED_COMMIT);
  const test::GitRun fsck = test::git_in(seed, {"fsck", "--strict", "--no-progress"});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.err;
  // git fsck exits with 0 when it finds a dangling object and only prints it, so the output has to
  // be empty as well.
  EXPECT_EQ(fsck.out + fsck.err, "");
}

TEST(EnsureTrackedRepo, FreshDataHomeGetsABareSeedWithOneEmptyCommitOnMain) {
  IsolatedGitConfig config;
  ScopedDataHome home;

  auto seed = ensure_tracked_repo();
  ASSERT_TRUE(seed.ok()) << seed.error().debug();
  const fs::path dir = expected_seed(home);
  EXPECT_EQ(seed.value(), dir);

  EXPECT_EQ(git_ok(dir, {"rev-parse", "--is-bare-repository"}), "true");
  // Keeps git gc from dropping the entry of a worktree whose directory is missing for a while. The
  // settings after it keep line endings and symlinks in checkouts independent of the platform and
  // the user's own configuration.
  EXPECT_EQ(git_ok(dir, {"config", "gc.worktreePruneExpire"}), "never");
  EXPECT_EQ(git_ok(dir, {"config", "core.autocrlf"}), "false");
  EXPECT_EQ(git_ok(dir, {"config", "core.eol"}), "lf");
  EXPECT_EQ(git_ok(dir, {"config", "core.symlinks"}), "false");
  EXPECT_EQ(test::read_file(dir / "info" / "attributes"), PINNED_ATTRIBUTES);
  EXPECT_EQ(git_ok(dir, {"symbolic-ref", "HEAD"}), "refs/heads/main");

  EXPECT_EQ(git_ok(dir, {"rev-list", "--count", "main"}), "1");
  // Tree, parents (none), subject and body, author and committer of the one commit.
  EXPECT_EQ(git_ok(dir, {"log", "-1", "--format=%T|%P|%B", "main"}),
            std::string(EMPTY_TREE) + "||init: tracked seed");
  EXPECT_EQ(git_ok(dir, {"log", "-1", "--format=%an|%ae|%cn|%ce", "main"}),
            "zem-bootstrap|zem-bootstrap@localhost|zem-bootstrap|zem-bootstrap@localhost");

  // Every object the seed refers to is stored, the empty tree included.
  const test::GitRun fsck = test::git_in(dir, {"fsck", "--strict", "--no-progress"});
  EXPECT_EQ(fsck.exit_code, 0) << fsck.err;
  EXPECT_EQ(fsck.out + fsck.err, "");
}

TEST(EnsureTrackedRepo, IdentityIsOneFixedLocalAddress) {
  EXPECT_STREQ(COMMIT_IDENTITY.name_override, "user.name=zem-bootstrap");
  EXPECT_STREQ(COMMIT_IDENTITY.email_override, "user.email=zem-bootstrap@localhost");
  // The identity is stored as bare values and as ready git arguments. These checks rebuild the
  // arguments from the values, so changing only one of them fails. A new identity would also give
  // the seed commit another hash.
  EXPECT_EQ(std::string("user.name=") + COMMIT_IDENTITY.name, COMMIT_IDENTITY.name_override);
  EXPECT_EQ(std::string("user.email=") + COMMIT_IDENTITY.email, COMMIT_IDENTITY.email_override);
}

TEST(EnsureTrackedRepo, SeedCommitIsTheSameObjectWhateverTheUsersIdentityAndClock) {
  // The seed commit written out byte for byte and hashed by plain git.
  test::TempDir scratch;
  // Git hashes these bytes behind a short header of its own, so each one matters. 1704067200 is
  // 2024-01-01 00:00:00 UTC in seconds since 1970, the empty line parts the header lines from the
  // message, and the message ends with a newline.
  test::write_file(scratch / "commit",
                   "tree " + std::string(EMPTY_TREE) +
                       "\n"
                       "author zem-bootstrap <zem-bootstrap@localhost> 1704067200 +0000\n"
                       "committer zem-bootstrap <zem-bootstrap@localhost> 1704067200 +0000\n"
                       "\n"
                       "init: tracked seed\n");
  const std::string independent =
      git_ok(scratch.path(), {"hash-object", "-t", "commit", (scratch / "commit").string()});
  EXPECT_EQ(independent, SEED_COMMIT);

  // An absent value removes the variable. Git prefers the GIT_AUTHOR and GIT_COMMITTER variables
  // to user.name and user.email given with -c, so in the second case the hash stays the same only
  // if the bootstrap keeps them from its commit-tree.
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
  for (const auto& machine : machines) {
    SCOPED_TRACE(machine.what);
    IsolatedGitConfig config;
    // The guards sit behind pointers so that the vector can grow without copying or moving them,
    // and they last until the end of this round. Each names another variable, so the order in
    // which they end does not matter.
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    for (const auto& [name, value] : machine.env) {
      env.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    ScopedDataHome home;
    auto seed = ensure_tracked_repo();
    ASSERT_TRUE(seed.ok()) << seed.error().debug();
    EXPECT_EQ(git_ok(seed.value(), {"rev-parse", "main"}), SEED_COMMIT);
  }
}

TEST(EnsureTrackedRepo, FirstCallRunsTheNineBootstrapCommandsInATemporaryBesideTheSeed) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  RecordingGit log(RecordingGit::Then::RunRealGit);

  ASSERT_TRUE(ensure_tracked_repo().ok());
  const std::vector<std::string> calls = log.calls();
  ASSERT_EQ(calls.size(), 9u);
  const std::string init = "init --bare -- ";
  ASSERT_EQ(calls[0].rfind(init, 0), 0u) << calls[0];
  // The test knows only how the temporary's name begins, so it reads the rest from the first call:
  // what follows "init --bare -- " is the whole path. The later calls must all name this same
  // directory.
  const fs::path building = calls[0].substr(init.size());
  EXPECT_EQ(building.parent_path(), expected_seed(home).parent_path());
  EXPECT_EQ(building.filename().string().rfind("seed.tmp.", 0), 0u) << building;
  const std::string dir = building.string();
  EXPECT_EQ(calls[1], "-C " + dir + " config gc.worktreePruneExpire never");
  EXPECT_EQ(calls[2], "-C " + dir + " config core.autocrlf false");
  EXPECT_EQ(calls[3], "-C " + dir + " config core.eol lf");
  EXPECT_EQ(calls[4], "-C " + dir + " config core.symlinks false");
  // The tree has to be stored before commit-tree can name it, and the branch is set only once its
  // commit exists. A repository cut short before update-ref therefore has objects but no branch,
  // the last state that the rebuild test starts from.
  EXPECT_EQ(calls[5], "-C " + dir + " hash-object -w -t tree --stdin");
  EXPECT_EQ(calls[6], "-C " + dir +
                          " -c user.name=zem-bootstrap -c user.email=zem-bootstrap@localhost "
                          "commit-tree " +
                          std::string(EMPTY_TREE) + " -m init: tracked seed");
  EXPECT_EQ(calls[7], "-C " + dir + " update-ref refs/heads/main " + std::string(SEED_COMMIT));
  EXPECT_EQ(calls[8], "-C " + dir + " symbolic-ref HEAD refs/heads/main");

  // The temporary became the seed: it is gone under its own name.
  EXPECT_FALSE(fs::exists(building));
  EXPECT_EQ(entries_of(expected_seed(home).parent_path()), std::vector<std::string>{"seed"});
}

TEST(EnsureTrackedRepo, SecondCallRunsNoGit) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  ASSERT_TRUE(ensure_tracked_repo().ok());

  RecordingGit log(RecordingGit::Then::RunRealGit);
  auto again = ensure_tracked_repo();
  ASSERT_TRUE(again.ok()) << again.error().debug();
  EXPECT_EQ(again.value(), expected_seed(home));
  // git's worktree list is pruned when a worktree is added, not on every command.
  EXPECT_EQ(log.calls(), std::vector<std::string>{});
}

// What a bootstrap cut short at `stage` leaves at the seed's place, up to the seed commit's
// objects without a branch (stopped before update-ref).
void make_unfinished_seed(const fs::path& seed, std::string_view stage) {
  fs::create_directories(seed);
  if (stage == "empty directory") return;
  if (stage == "HEAD only") {
    test::write_file(seed / "HEAD", "ref: refs/heads/main\n");
    return;
  }
  // From here the stages build on each other: "init only" stops after this call, and the last
  // stage goes on to store objects.
  git_ok(seed, {"init", "--bare", "-q"});
  if (stage == "init only") return;
  git_ok(seed, {"config", "core.eol", "lf"});
  const std::string tree = git_ok(seed, {"hash-object", "-w", "-t", "tree", "/dev/null"});
  // No ref is made for this commit, so it dangles. git fsck would print it if the rebuild kept the
  // old object store.
  git_ok(seed, {"commit-tree", tree, "-m", "init: tracked seed"});
}

TEST(EnsureTrackedRepo, SeedLeftUnfinishedIsRebuiltInFull) {
  for (const std::string_view stage :
       {"empty directory", "HEAD only", "init only", "objects but no branch"}) {
    SCOPED_TRACE(stage);
    IsolatedGitConfig config;
    ScopedDataHome home;
    const fs::path seed = expected_seed(home);
    make_unfinished_seed(seed, stage);

    auto result = ensure_tracked_repo();
    ASSERT_TRUE(result.ok()) << result.error().debug();
    EXPECT_EQ(result.value(), seed);
    EXPECT_EQ(git_ok(seed, {"config", "gc.worktreePruneExpire"}), "never");
    // fsck also shows that the old seed's unreachable commit went with it.
    expect_finished_seed(seed);
    EXPECT_EQ(temporaries_in(seed.parent_path()), std::vector<std::string>{});

    // The rebuilt seed works like any other.
    auto worktree = ensure_worktree("brisk");
    ASSERT_TRUE(worktree.ok()) << worktree.error().debug();
    EXPECT_EQ(git_ok(worktree.value(), {"rev-parse", "HEAD"}), SEED_COMMIT);
  }
}

TEST(EnsureTrackedRepo, SeedWithMainOrWithAnyBranchOrWorktreeIsKeptAsItIs) {
  const struct {
    const char* what;
    void (*make)(const fs::path& seed);
  } cases[] = {
      {"main only in packed-refs",
       [](const fs::path& seed) {
         // The seed is finished first; pack-refs then moves main from its own file into
         // packed-refs. A check that looked only for the file refs/heads/main would take this seed
         // for unfinished and rebuild it.
         ASSERT_TRUE(ensure_tracked_repo().ok());
         git_ok(seed, {"pack-refs", "--all"});
         ASSERT_FALSE(fs::exists(seed / "refs" / "heads" / "main"));
       }},
      {"another branch and no main",
       [](const fs::path& seed) {
         make_unfinished_seed(seed, "init only");
         // Git knows the empty tree by its hash even in a repository that never stored it, so
         // commit-tree works right after init.
         const std::string root = git_ok(seed, {"commit-tree", std::string(EMPTY_TREE), "-m", "x"});
         git_ok(seed, {"update-ref", "refs/heads/a-brisk", root});
       }},
      {"another branch in packed-refs and no main",
       [](const fs::path& seed) {
         make_unfinished_seed(seed, "init only");
         const std::string root = git_ok(seed, {"commit-tree", std::string(EMPTY_TREE), "-m", "x"});
         git_ok(seed, {"update-ref", "refs/heads/a-brisk", root});
         git_ok(seed, {"pack-refs", "--all"});
       }},
      {"a branch and no HEAD",
       [](const fs::path& seed) {
         make_unfinished_seed(seed, "init only");
         const std::string root = git_ok(seed, {"commit-tree", std::string(EMPTY_TREE), "-m", "x"});
         git_ok(seed, {"update-ref", "refs/heads/a-brisk", root});
         // HEAD goes last, because git takes a directory without HEAD for no repository and the
         // commands above would fail.
         fs::remove(seed / "HEAD");
       }},
      {"a linked worktree's entry and no branch",
       [](const fs::path& seed) {
         make_unfinished_seed(seed, "init only");
         fs::create_directories(seed / "worktrees" / "brisk");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IsolatedGitConfig config;
    ScopedDataHome home;
    const fs::path seed = expected_seed(home);
    c.make(seed);
    test::write_file(seed / "marker", "still the same seed\n");
    // A seed made by hand (or an older version) has its checkouts pinned once.
    const bool pinned = fs::exists(seed / "info" / "attributes");

    RecordingGit log(RecordingGit::Then::RunRealGit);
    auto result = ensure_tracked_repo();
    ASSERT_TRUE(result.ok()) << result.error().debug();
    std::vector<std::string> expected;
    // Only the first case is made by ensure_tracked_repo and so has its attributes already; it
    // expects no git call. The four others expect this one call, even the one without HEAD, where
    // git is run but refuses.
    if (!pinned) expected.push_back("-C " + seed.string() + " config core.symlinks false");
    EXPECT_EQ(log.calls(), expected);
    EXPECT_TRUE(fs::exists(seed / "marker"));
    // Without HEAD git takes it for no repository at all, and the pin is tried again later.
    if (fs::exists(seed / "HEAD")) {
      EXPECT_EQ(test::read_file(seed / "info" / "attributes"), PINNED_ATTRIBUTES);
    }
  }
}

TEST(EnsureTrackedRepo, SeedPathTakenByAFileGivesIoAndRunsNoGit) {
  ScopedDataHome home;
  fs::create_directories(expected_seed(home).parent_path());
  test::write_file(expected_seed(home), "not a directory");

  RecordingGit log(RecordingGit::Then::RunRealGit);
  auto result = ensure_tracked_repo();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), TrackedError::Kind::Io);
  EXPECT_TRUE(log.calls().empty());
  EXPECT_EQ(test::read_file(expected_seed(home)), "not a directory");
}

TEST(EnsureTrackedRepo, FailureAtAnyCommandLeavesNoSeedAndTheNextCallBootstraps) {
  const std::vector<std::string> refuse = {"err", "error: refused\n", "exit", "3"};
  const struct {
    // Also the number of calls the log must hold: the bootstrap stops at the first failure, so a
    // refused commit-tree gives 7 lines, with neither a retry nor an update-ref after it.
    std::size_t command;  // 1-based
    std::string match;
    std::vector<std::string> action;
    std::string error_text;
  } cases[] = {
      {1, "init --bare", refuse, "error: refused\n"},
      {2, "gc.worktreePruneExpire", refuse, "error: refused\n"},
      {3, "core.autocrlf", refuse, "error: refused\n"},
      {4, "core.eol", refuse, "error: refused\n"},
      {5, "core.symlinks", refuse, "error: refused\n"},
      {6, "hash-object", refuse, "error: refused\n"},
      {7, "commit-tree", refuse, "error: refused\n"},
      {8, "update-ref", refuse, "error: refused\n"},
      {9, "symbolic-ref", refuse, "error: refused\n"},
      {7, "commit-tree", {"sleep", "10000"}, "git timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.match + ": " + c.action.front());
    IsolatedGitConfig config;
    ScopedDataHome home;
    const fs::path tracked = expected_seed(home).parent_path();
    test::TempDir log;
    {
      // Every call is logged; the matching one does the case's action, the others (and the
      // matching one, if it goes on) run the real git.
      std::vector<std::string> steps = {"log-call", path_text_lossy(log / "calls"), "if-call-has",
                                        c.match};
      steps.insert(steps.end(), c.action.begin(), c.action.end());
      steps.insert(steps.end(), {"end-if", "run", test::FakeGit::real_git()});
      const test::StandInProgram git("git", steps);
      auto result = ensure_tracked_repo();
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind(), TrackedError::Kind::GitFailed);
      EXPECT_EQ(result.error().text(), c.error_text);
    }
    const std::string calls = test::read_file(log / "calls");
    EXPECT_EQ(static_cast<std::size_t>(std::count(calls.begin(), calls.end(), '\n')), c.command)
        << calls;
    // Neither a seed nor its temporary is left behind.
    EXPECT_EQ(entries_of(tracked), std::vector<std::string>{});

    auto next = ensure_tracked_repo();
    ASSERT_TRUE(next.ok()) << next.error().debug();
    expect_finished_seed(next.value());
  }
}

TEST(EnsureTrackedRepo, StaleTemporariesAreRemovedAndFreshOnesLeftToTheirBootstrap) {
  using namespace std::chrono_literals;
  for (const bool seeded_before : {false, true}) {
    SCOPED_TRACE(seeded_before ? "seeded home" : "first bootstrap");
    IsolatedGitConfig config;
    ScopedDataHome home;
    if (seeded_before) {
      ASSERT_TRUE(ensure_tracked_repo().ok());
    }
    const fs::path tracked = tracked_dir();
    // Longer than a bootstrap can take: nine of its git commands at their limit.
    const std::chrono::nanoseconds stale = scaled_time_limit(9 * TRACKED_GIT_TIMEOUT);
    // The ages lie on both sides of the limit: 1 s past it is removed, 5 s is kept as a bootstrap
    // that may still run. notes.tmp.104 is as old as the first entry but lacks the prefix, so it
    // stays.
    const struct {
      const char* name;
      std::chrono::nanoseconds age;
    } entries[] = {
        {"seed.tmp.101.killed", stale + 44s},
        {"seed.old.102.killed", stale + 1s},
        {"seed.tmp.103.running", 5s},
        {"notes.tmp.104", stale + 44s},  // not ours to remove
    };
    for (const auto& entry : entries) {
      fs::create_directories(tracked / entry.name / "objects");
      test::write_file(tracked / entry.name / "HEAD", "ref: refs/heads/main\n");
      // Set last, since creating objects and HEAD inside the directory gives it a new modification
      // time.
      test::set_modified_time(tracked / entry.name, fs::file_time_type::clock::now() - entry.age);
    }

    test::CapturedStderr captured;
    auto result = ensure_tracked_repo();
    const std::string err = captured.finish();
    ASSERT_TRUE(result.ok()) << result.error().debug();
    EXPECT_EQ(entries_of(tracked),
              (std::vector<std::string>{"notes.tmp.104", "seed", "seed.tmp.103.running"}));
    // The migration's scan takes none of them for an agent's files.
    EXPECT_EQ(err, "");
    EXPECT_FALSE(fs::exists(tracked / "agents"));
  }
}

// Moves the process into a directory for the object's lifetime.
class ScopedCurrentDir {
 public:
  // The current directory belongs to the whole process, so other threads see the change too. The
  // object has to be destroyed before the directory it entered, as in the test below, where it is
  // declared after its TempDir.
  explicit ScopedCurrentDir(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~ScopedCurrentDir() {
    std::error_code ec;
    fs::current_path(previous_, ec);
  }
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  fs::path previous_;
};

TEST(EnsureTrackedRepo, RelativeDataHomeBeginningWithDashIsAPathNotAnOption) {
  IsolatedGitConfig config;
  test::TempDir dir;
  ScopedCurrentDir inside(dir.path());
  // The paths built from this begin with a dash, as in -home/psyches/tracked/seed, and git would
  // read such a path as an option without the "--" of the init call.
  test::ScopedEnv home("ZEM_HOME", "-home");

  auto seed = ensure_tracked_repo();
  ASSERT_TRUE(seed.ok()) << seed.error().debug();
  const fs::path absolute = dir.path() / "-home" / "psyches" / "tracked" / "seed";
  EXPECT_EQ(git_ok(absolute, {"rev-parse", "--is-bare-repository"}), "true");
  EXPECT_EQ(git_ok(absolute, {"rev-list", "--count", "main"}), "1");

  // The rest of the road takes the same relative paths.
  auto worktree = ensure_worktree("brisk");
  ASSERT_TRUE(worktree.ok()) << worktree.error().debug();
  test::write_file(worktree.value() / "test.md", "x\n");
  auto committed = commit_agent_payload("brisk", {"test.md"}, "m");
  ASSERT_TRUE(committed.ok()) << committed.error().debug();
  EXPECT_EQ(git_ok(absolute.parent_path() / "agents" / "brisk", {"rev-list", "--count", "HEAD"}),
            "2");
}

TEST(EnsureTrackedRepo, MissingGitGivesGitUnavailableAndWarnsOnce) {
  ScopedDataHome home;
  test::NoGitOnPath no_git;
  // The flag belongs to the process, so a test that ran earlier may have set it; then no warning
  // would come and the comparison would fail.
  git_unavailable_warned = false;

  test::CapturedStderr captured;
  for (int i = 0; i < 3; ++i) {
    auto result = ensure_tracked_repo();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), TrackedError::Kind::GitUnavailable);
  }
  EXPECT_EQ(captured.finish(),
            "WARNING: git unavailable \u2014 tracked-dir not versioned (commune/signoff still "
            "functional)\n");
  // Nothing is left at the seed's place, so the next call bootstraps again.
  EXPECT_EQ(entries_of(expected_seed(home).parent_path()), std::vector<std::string>{});
}

// ---- Several bootstraps at once, and bootstraps killed half-way ----

// Runs `vesk worktree --agent <id>` as a user would, with HOME at `home` and the data home
// below it; the child leads its own process group.
platform::ChildProcess start_worktree_command(const fs::path& home, const std::string& id) {
  platform::ProcessCommand command = test::vesk_command(home);
  command.args = {"worktree", "--agent", id};
  command.timeout = test::CLI_TIMEOUT;
  auto child = platform::ChildProcess::start(command);
  // The ASSERT macros of gtest cannot be used in a function that returns a value, so a failed
  // start throws, which gtest reports as a failure of the running test.
  if (!child.ok()) throw std::runtime_error("cannot run vesk: " + child.error().describe());
  return std::move(child).value();
}

struct Finished {
  std::optional<int> code;  // absent when a signal ended the child
  std::string out;
  std::string err;
};

Finished finish(platform::ChildProcess& child) {
  // The output is read before the child is reaped: a child that fills its pipe would otherwise
  // wait for a reader and not exit. The child is reaped even when reading failed, so that it does
  // not stay behind as a zombie.
  auto output = child.communicate(std::chrono::steady_clock::now() + test::CLI_TIMEOUT);
  auto status = child.reap();
  if (!output.ok() || !status.ok()) {
    ADD_FAILURE() << "cannot wait for vesk";
    return {};
  }
  return {status.value().code, output.value().out, output.value().err};
}

Finished finish_run(const fs::path& home, const std::string& id) {
  platform::ChildProcess child = start_worktree_command(home, id);
  return finish(child);
}

fs::path tracked_below(const fs::path& home) { return home / ".zem" / "psyches" / "tracked"; }

// An agent's worktree made by `vesk worktree`: it printed the path, and the branch starts at
// the seed commit.
void expect_worktree_on_seed(const Finished& run, const fs::path& home, const std::string& id) {
  ASSERT_EQ(run.code, 0) << run.err;
  const fs::path worktree = tracked_below(home) / "agents" / id;
  EXPECT_EQ(run.out, worktree.string() + "\n");
  EXPECT_EQ(git_ok(worktree, {"rev-parse", "--abbrev-ref", "HEAD"}), "a-" + id);
  EXPECT_EQ(git_ok(worktree, {"rev-list", "--max-parents=0", "HEAD"}), SEED_COMMIT);
}

TEST(EnsureTrackedRepo, ThreadsBootstrappingOneHomeAtOnceAllSucceedWithOneSeed) {
  constexpr int THREADS = 8;
  for (const std::string_view start : {"fresh home", "init only", "empty directory"}) {
    SCOPED_TRACE(start);
    IsolatedGitConfig config;
    ScopedDataHome home;
    const fs::path seed = expected_seed(home);
    // The two unfinished states make the threads race to replace a seed that is already in the
    // way, not only to create the first one.
    if (start != "fresh home") make_unfinished_seed(seed, start);

    // Sized before the threads start, so no element moves, and each thread writes only its own; no
    // lock is needed. The optional gives every slot an empty state until then.
    std::vector<std::optional<Result<fs::path, TrackedError>>> results(THREADS);
    {
      // The latch lets no thread go on until all 8 have arrived, which makes the calls overlap. It
      // is declared before the threads, so it outlives them, and the end of the block joins them
      // before the results are read.
      std::latch ready(THREADS);
      std::vector<std::jthread> threads;
      for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
          ready.arrive_and_wait();
          results[i].emplace(ensure_tracked_repo());
        });
      }
    }
    for (const auto& result : results) {
      ASSERT_TRUE(result->ok()) << result->error().debug();
      EXPECT_EQ(result->value(), seed);
    }
    expect_finished_seed(seed);
    EXPECT_EQ(temporaries_in(seed.parent_path()), std::vector<std::string>{});
  }
}

TEST(EnsureTrackedRepo, CommandsBootstrappingOneHomeAtOnceAllSucceedWithOneSeed) {
  constexpr int COMMANDS = 6;
  IsolatedGitConfig config;
  test::TempDir home;
  std::vector<platform::ChildProcess> children;
  for (int i = 0; i < COMMANDS; ++i) {
    // All commands are started before the first is waited for. Each has its own agent, a0 to a5,
    // so they meet at the seed and not at a worktree.
    children.push_back(start_worktree_command(home.path(), "a" + std::to_string(i)));
  }
  for (int i = 0; i < COMMANDS; ++i) {
    SCOPED_TRACE(i);
    expect_worktree_on_seed(finish(children[i]), home.path(), "a" + std::to_string(i));
  }
  expect_finished_seed(tracked_below(home.path()) / "seed");
  EXPECT_EQ(temporaries_in(tracked_below(home.path())), std::vector<std::string>{});
}

// How long a first `vesk worktree` takes until its seed has main.
std::chrono::microseconds time_to_bootstrap() {
  test::TempDir home;
  const auto started = std::chrono::steady_clock::now();
  platform::ChildProcess child = start_worktree_command(home.path(), "x");
  const fs::path main = tracked_below(home.path()) / "seed" / "refs" / "heads" / "main";
  // main shows up under the seed's name only when the finished directory takes that name, so its
  // file marks the end of the bootstrap. The limit ends the loop if the command fails before that.
  while (!fs::exists(main) && std::chrono::steady_clock::now() - started < test::CLI_TIMEOUT) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto took = std::chrono::steady_clock::now() - started;
  expect_worktree_on_seed(finish(child), home.path(), "x");
  return std::chrono::duration_cast<std::chrono::microseconds>(took);
}

TEST(EnsureTrackedRepo, FirstBootstrapKilledAtAnyMomentLeavesAHomeTheNextCommandSetsUp) {
  using namespace std::chrono_literals;
  IsolatedGitConfig config;
  const std::chrono::microseconds bootstrap = time_to_bootstrap();
  // The trace below shows this number and the delay with a failure, so a failing moment can be
  // tried again.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  const int rounds = test::stress_rounds(8);
  // With 8 rounds and a bootstrap of 80000 us, round 3 covers 30000 to 40000 us, and a draw of 0.5
  // kills after 80000 * 3.5 / 8 = 35000 us.
  for (int round = 0; round < rounds; ++round) {
    // One moment in each of `rounds` equal parts of the bootstrap.
    const auto delay = std::chrono::microseconds(
        static_cast<long long>(bootstrap.count() * (round + within(random)) / rounds));
    SCOPED_TRACE("random seed " + std::to_string(seed) + ", killed after " +
                 std::to_string(delay.count()) + " us of " + std::to_string(bootstrap.count()));
    test::TempDir home;
    platform::ChildProcess child = start_worktree_command(home.path(), "x");
    std::this_thread::sleep_for(delay);
    // kill -9 of vesk alone. The git it was running lives on and finishes its command (or
    // dies writing to the dead vesk) before the next command starts.
    const std::string pid = std::to_string(child.id());
    // Stopping comes before listing, so vesk cannot start another git between the two, and the
    // list of orphans is complete when it is killed.
    test::stop_process(pid);
    const std::vector<std::string> orphans = test::child_processes(pid);
    test::kill_process(pid);
    (void)finish(child);
    // A git that outlived vesk may still write to the home; waiting for it makes the next command
    // start on a state that no longer changes.
    for (const std::string& orphan : orphans) EXPECT_TRUE(test::process_ends(orphan));

    expect_worktree_on_seed(finish_run(home.path(), "x"), home.path(), "x");
    const fs::path tracked = tracked_below(home.path());
    expect_finished_seed(tracked / "seed");

    // What the killed bootstrap left is removed once it is clearly stale (older than nine of
    // the bootstrap's git commands at their limit).
    const std::chrono::nanoseconds stale = scaled_time_limit(9 * TRACKED_GIT_TIMEOUT) + 44s;
    for (const std::string& name : temporaries_in(tracked)) {
      // Setting the time back stands for waiting. There may be no temporary at all, if the kill
      // came before one was made or after it became the seed.
      test::set_modified_time(tracked / name, fs::file_time_type::clock::now() - stale);
    }
    expect_worktree_on_seed(finish_run(home.path(), "x"), home.path(), "x");
    EXPECT_EQ(temporaries_in(tracked), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vesk
