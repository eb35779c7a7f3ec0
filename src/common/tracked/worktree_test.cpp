// Tests for agent and project worktrees: creation, reuse, the left-over-branch fallback and
// the stale index lock.
#include "vesk/tracked/worktree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/agent_list.h"
#include "common/time_limit_factor.h"
#include "common/tracked/git_unavailable_flag.h"
#include "common/worktree_add_lock.h"
#include "support/file_time.h"
#include "support/stand_in_program.h"
#include "support/sync_repos.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/tracked/locks.h"
#include "vesk/tracked/tracked_repo.h"

namespace vesk {
namespace {

using test::git_ok;
using test::IsolatedGitConfig;
using test::RecordingGit;
using test::ScopedDataHome;

fs::path tracked_of(const ScopedDataHome& home) { return home.path() / "psyches" / "tracked"; }

// Counts calls, not occurrences: each comparison adds 0 or 1, so a call that holds the part twice
// still counts once.
std::size_t count_containing(const std::vector<std::string>& calls, std::string_view part) {
  std::size_t n = 0;
  for (const auto& call : calls) n += call.find(part) != std::string::npos;
  return n;
}

TEST(IsValidId, AcceptsOnlyAsciiLettersDigitsUnderscoreAndHyphen) {
  for (const char* ok : {"brisk", "B", "a-1", "a_1", "0", "-", "_x-Y9"}) {
    EXPECT_TRUE(is_valid_id(ok)) << ok;
  }
  // The last text is KELVIN SIGN in UTF-8, which lower-cases to an ASCII k; a check that folded
  // case by Unicode rules before looking for letters would let it in.
  for (const char* bad :
       {"", "bad id", "a.b", "..", "a/b", "a\\b", "caf\xC3\xA9", "a\n", "a:b", "\xE2\x84\xAA"}) {
    EXPECT_FALSE(is_valid_id(bad)) << bad;
  }
  // The explicit length keeps the NUL inside the view. Built from the pointer alone, the view
  // would end there and be the valid id "a".
  EXPECT_FALSE(is_valid_id(std::string_view("a\0b", 3)));
}

TEST(EnsureWorktree, InvalidIdsCreateNothing) {
  for (const char* bad : {"", "bad id", "a.b", "a/b", "caf\xC3\xA9"}) {
    // A new data home for each id, so that the check for "psyches" below speaks of this id alone.
    ScopedDataHome home;
    auto result = ensure_worktree(bad);
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_EQ(result.error().kind(), TrackedError::Kind::InvalidId);
    EXPECT_EQ(result.error().text(), bad);
    // The id is refused before any directory is made, so a bad id does not even bring the seed
    // into being.
    EXPECT_FALSE(fs::exists(home.path() / "psyches")) << bad;
  }
}

TEST(EnsureWorktree, FreshDataHomeGetsWorktreeOnNewBranchFromMain) {
  IsolatedGitConfig config;
  ScopedDataHome home;

  auto result = ensure_worktree("brisk");
  ASSERT_TRUE(result.ok()) << result.error().debug();
  const fs::path worktree = tracked_of(home) / "agents" / "brisk";
  EXPECT_EQ(result.value(), worktree);
  EXPECT_TRUE(fs::exists(worktree / ".git"));
  EXPECT_EQ(git_ok(worktree, {"rev-parse", "--abbrev-ref", "HEAD"}), "a-brisk");
  EXPECT_EQ(git_ok(worktree, {"rev-parse", "HEAD"}),
            git_ok(tracked_of(home) / "seed", {"rev-parse", "main"}));
  // A linked worktree shares the seed's configuration, so this also says that the seed has no
  // remote.
  EXPECT_EQ(git_ok(worktree, {"remote"}), "");
}

TEST(EnsureWorktree, SecondCallReusesWithoutWorktreeAdd) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  ASSERT_TRUE(ensure_worktree("brisk").ok());

  // The recorder starts only now, so the `worktree add` of the first call is not in its log.
  RecordingGit log(RecordingGit::Then::RunRealGit);
  auto again = ensure_worktree("brisk");
  ASSERT_TRUE(again.ok()) << again.error().debug();
  EXPECT_EQ(again.value(), tracked_of(home) / "agents" / "brisk");
  const auto calls = log.calls();
  EXPECT_EQ(count_containing(calls, "worktree add"), 0u);
  // Equal counts mean that whatever git the second call ran was a prune. Running no git at all
  // passes too, with 0 equal to 0.
  EXPECT_EQ(count_containing(calls, "worktree prune"), calls.size());
}

// Where the file system tells case apart, Brisk beside brisk is an agent of its own, as it
// always was; where it does not, "agents/Brisk" is brisk's worktree, and Brisk is refused with
// nothing changed rather than handed brisk's files and branch.
TEST(EnsureWorktree, AnIdApartFromAKnownOneOnlyByCaseHasAWorktreeOfItsOwnOrNone) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  ASSERT_TRUE(ensure_worktree("brisk").ok());
  const fs::path agents = tracked_of(home) / "agents";
  const fs::path seed = tracked_of(home) / "seed";
  const HomeLayout layout{home.path()};
  const bool folds = test::folds_case(agents);

  auto other = ensure_worktree("Brisk");
  if (folds) {
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().debug(), "CaseTwin(\"Brisk\", \"brisk\")");
    EXPECT_EQ(git_ok(seed, {"for-each-ref", "--format=%(refname)", "refs/heads"}),
              "refs/heads/a-brisk\nrefs/heads/main");
    EXPECT_EQ(git_ok(seed, {"worktree", "list", "--porcelain"}).find("Brisk"), std::string::npos);
    EXPECT_FALSE(has_agent_worktree(layout, "Brisk"));
    EXPECT_EQ(agent_case_twin(layout, "Brisk"), std::optional<std::string>("brisk"));
    EXPECT_EQ(agent_ids_in(layout), std::vector<std::string>{"brisk"});
  } else {
    ASSERT_TRUE(other.ok()) << other.error().debug();
    EXPECT_EQ(other.value(), agents / "Brisk");
    EXPECT_EQ(git_ok(agents / "Brisk", {"rev-parse", "--abbrev-ref", "HEAD"}), "a-Brisk");
    EXPECT_TRUE(has_agent_worktree(layout, "Brisk"));
    EXPECT_EQ(agent_case_twin(layout, "Brisk"), std::nullopt);
    EXPECT_EQ(agent_ids_in(layout), (std::vector<std::string>{"Brisk", "brisk"}));
  }
  // brisk keeps its own worktree and branch either way.
  EXPECT_EQ(git_ok(agents / "brisk", {"rev-parse", "--abbrev-ref", "HEAD"}), "a-brisk");
  EXPECT_TRUE(has_agent_worktree(layout, "brisk"));
  EXPECT_EQ(agent_case_twin(layout, "brisk"), std::nullopt);
}

TEST(EnsureKindWorktree, ProjectWorktreeLivesUnderProjectsOnItsBranch) {
  IsolatedGitConfig config;
  ScopedDataHome home;

  auto result = ensure_kind_worktree(WorktreeKind::Project, "demo");
  ASSERT_TRUE(result.ok()) << result.error().debug();
  EXPECT_EQ(result.value(), tracked_of(home) / "projects" / "demo");
  // Projects get the prefix "p-" where agents get "a-", so an agent and a project of the same name
  // do not compete for one branch in the shared seed.
  EXPECT_EQ(git_ok(result.value(), {"rev-parse", "--abbrev-ref", "HEAD"}), "p-demo");
}

// git reads every worktree entry while it adds one, and dies on an entry another add is still
// writing; adds therefore take turns. Each test holds the turn while its adds start.
class WorktreeAddTurn : public ::testing::Test {
 protected:
  // The seed is made before the turn is taken, so the commands under test find it ready and have
  // only their add to wait for. When an assertion fails here, gtest skips the test body, which may
  // therefore rely on the turn being held.
  void SetUp() override {
    ASSERT_TRUE(ensure_tracked_repo().ok());
    turn_ = hold_worktree_add_lock(tracked_of(home_));
    ASSERT_TRUE(turn_.has_value());
  }

  IsolatedGitConfig config_;
  ScopedDataHome home_;
  // Declared last and so destroyed first: the turn is given up before the data home it belongs to
  // goes away.
  std::optional<platform::FileLock> turn_;
};

TEST_F(WorktreeAddTurn, AnAddWaitsWhileAnotherAddHoldsTheSeedsTurn) {
  // Declared before the thread that fills it, so it outlives the thread on every way out of the
  // test.
  std::optional<Result<fs::path, TrackedError>> result;
  std::jthread adding([&] { result.emplace(ensure_worktree("brisk")); });
  // Gives the thread time to reach its add. A thread that starts late leaves ".git" absent as
  // well, so a slow machine cannot make the next check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // EXPECT, not ASSERT: returning here would join the thread in its destructor while the fixture
  // still holds the turn the thread is waiting for.
  EXPECT_FALSE(fs::exists(tracked_of(home_) / "agents" / "brisk" / ".git"));

  turn_.reset();
  // The result may be read only after the join, which orders the thread's write before the reads
  // below.
  adding.join();
  ASSERT_TRUE(result->ok()) << result->error().debug();
  EXPECT_EQ(git_ok(result->value(), {"rev-parse", "--abbrev-ref", "HEAD"}), "a-brisk");
}

// Two commands for one project that both found no worktree: the one that waited for its turn
// takes the worktree the other has just added instead of adding it again.
TEST_F(WorktreeAddTurn, TwoCommandsAddingOneProjectAtOnceBothGetIt) {
  // Sized once and never grown, because each thread keeps a reference to its element. The optional
  // leaves an element empty until its command has finished.
  std::vector<std::optional<Result<fs::path, TrackedError>>> results(2);
  {
    std::vector<std::jthread> commands;
    for (auto& result : results) {
      commands.emplace_back(
          [&result] { result.emplace(ensure_kind_worktree(WorktreeKind::Project, "demo")); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Must come before the end of the block, where the threads are joined; they could not finish
    // while the turn is held.
    turn_.reset();
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result->ok()) << result->error().debug();
    EXPECT_EQ(result->value(), tracked_of(home_) / "projects" / "demo");
  }
}

TEST(EnsureWorktree, DeletedWorktreeComesBackOnItsBranchWithEarlierCommits) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  auto first = ensure_worktree("brisk");
  ASSERT_TRUE(first.ok());
  const fs::path worktree = first.value();
  test::write_file(worktree / "notes.md", "kept\n");
  git_ok(worktree, {"add", "notes.md"});
  git_ok(worktree, {"commit", "-m", "earlier work"});
  const std::string earlier = git_ok(worktree, {"rev-parse", "HEAD"});

  // Removes only the directory. The branch a-brisk and its commit live in the seed and survive,
  // which is what the second call has to build on.
  fs::remove_all(worktree);
  RecordingGit log(RecordingGit::Then::RunRealGit);
  auto again = ensure_worktree("brisk");
  ASSERT_TRUE(again.ok()) << again.error().debug();
  EXPECT_EQ(again.value(), worktree);
  EXPECT_EQ(git_ok(worktree, {"rev-parse", "--abbrev-ref", "HEAD"}), "a-brisk");
  // The same commit as before shows that the branch was taken up as it stood and not started again
  // from main.
  EXPECT_EQ(git_ok(worktree, {"rev-parse", "HEAD"}), earlier);
  EXPECT_EQ(test::read_file(worktree / "notes.md"), "kept\n");
  // The searched text has no -b in it, so it matches only the add that checks out the existing
  // branch, not an attempt to create it.
  EXPECT_EQ(count_containing(log.calls(), "worktree add ../agents/brisk a-brisk"), 1u);
}

// The first `worktree add` is answered by the fake with FAKE_ADD_ERROR; everything else,
// the fallback included, goes to the real git.
// A git that refuses every worktree add making a new branch with `message`, and logs and
// runs every other call.
std::vector<std::string> refuse_new_branch_add(const std::string& message, const fs::path& log) {
  // The steps run in order: a call with " -b " prints the message and exits with 128, git's status
  // for fatal errors, before it reaches log-call. The spaces matter, since "a-brisk" itself
  // contains "-b" and the fallback add would otherwise be refused as well.
  return {"if-call-has",
          " -b ",
          "err",
          message,
          "exit",
          "128",
          "end-if",
          "log-call",
          path_text_lossy(log),
          "run",
          test::FakeGit::real_git()};
}

TEST(EnsureWorktree, RefusalsAreMatchedCaseInsensitivelyBeforeTheFallback) {
  const struct {
    std::string message;
    bool falls_back;
  } cases[] = {
      {"fatal: a branch named 'a-brisk' ALREADY Exists\n", true},
      {"fatal: 'a-brisk' is already used by worktree at '/x'\n", true},
      // KELVIN SIGN lower-cases to an ASCII k.
      {"fatal: 'a-brisk' is ALREADY USED BY WOR\u212ATREE at '/x'\n", true},
      {"fatal: invalid reference: main\n", false},
      {"fatal: already\nexists\n", false},
  };
  IsolatedGitConfig config;
  ScopedDataHome home;
  // Leave the branch a-brisk behind without its directory, so that the fallback can work; each
  // case starts from the home as it is then.
  ASSERT_TRUE(ensure_worktree("brisk").ok());
  fs::remove_all(tracked_of(home) / "agents" / "brisk");
  const test::TreeSnapshot left_over(home.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(left_over.restore());
    const test::StandInProgram git("git", refuse_new_branch_add(c.message, home.path() / "calls"));
    auto result = ensure_worktree("brisk");
    const std::string calls = test::read_file(home.path() / "calls");
    if (c.falls_back) {
      ASSERT_TRUE(result.ok()) << c.message << result.error().debug();
      EXPECT_NE(calls.find("worktree add ../agents/brisk a-brisk\n"), std::string::npos);
    } else {
      ASSERT_FALSE(result.ok()) << c.message;
      EXPECT_EQ(result.error().kind(), TrackedError::Kind::WorktreeFailed);
      EXPECT_EQ(result.error().text(), c.message);
      EXPECT_EQ(calls.find("worktree add"), std::string::npos);
    }
  }
}

TEST(EnsureWorktree, ASeedLeftWithoutMainIsRebuiltAndTheWorktreeMade) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  const fs::path seed = tracked_of(home) / "seed";
  fs::create_directories(seed);
  // An initialised repository without a commit: the seed directory exists, but there is no main to
  // branch from.
  git_ok(seed, {"init", "--bare", "-q"});

  auto result = ensure_worktree("brisk");
  ASSERT_TRUE(result.ok()) << result.error().debug();
  // One subject line means one commit, so the worktree stands directly on the rebuilt seed's first
  // commit.
  EXPECT_EQ(git_ok(result.value(), {"log", "--format=%s"}), "init: tracked seed");
}

TEST(EnsureWorktree, AWorktreeAddThatFailsGivesGitsMessageAsWorktreeFailed) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  ASSERT_TRUE(ensure_tracked_repo().ok());
  // A file at this path keeps the real git from creating agents/brisk below it, which gives a
  // failure that is not about a left-over branch.
  test::write_file(tracked_of(home) / "agents", "a file where the agents' directory goes\n");

  auto result = ensure_worktree("brisk");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), TrackedError::Kind::WorktreeFailed);
  EXPECT_FALSE(result.error().text().empty());
  EXPECT_EQ(result.error().text().back(), '\n');  // git's text as received, untrimmed
}

TEST(EnsureWorktree, AHungWorktreeAddIsStoppedAtItsTwoSecondLimit) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  // Makes the seed with the real git first, so that the time measured below is that of the add and
  // its prunes.
  ASSERT_TRUE(ensure_tracked_repo().ok());

  // `worktree add` hangs; every other git (the prunes) is done at once.
  const test::StandInProgram hung_git("git", {"exit-unless-arg", "add", "0", "sleep", "60000"});
  const auto started = std::chrono::steady_clock::now();
  auto result = ensure_worktree("brisk");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.ok());
  // Running out of time is reported as GitFailed, unlike a refusal by git itself, which is
  // WorktreeFailed.
  EXPECT_EQ(result.error().debug(), "GitFailed(\"worktree add timed out\")");
  // Room for a busy machine, and still short of a limit of five seconds (both times the
  // factor of a slow system, see time_limit_factor.h).
  EXPECT_LT(took, scaled_time_limit(std::chrono::milliseconds(4000)));
}

TEST(EnsureWorktree, AHungPruneIsStoppedAtItsHalfSecondAndTheWorktreeIsMadeAnyway) {
  IsolatedGitConfig config;
  ScopedDataHome home;
  ASSERT_TRUE(ensure_worktree("calm").ok());

  // Every `worktree prune` hangs; the other gits are git's own.
  const test::StandInProgram hung_prune("git", {"if-call-has", " prune", "sleep", "60000", "end-if",
                                                "run", test::FakeGit::real_git()});
  const auto started = std::chrono::steady_clock::now();
  auto result = ensure_worktree("brisk");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result.ok()) << result.error().debug();
  EXPECT_TRUE(fs::exists(result.value() / ".git"));
  // One prune of half a second and the other gits, with room for a busy machine, and still
  // short of a prune of two seconds (both times the factor of a slow system).
  EXPECT_LT(took, scaled_time_limit(std::chrono::milliseconds(1800)));
}

TEST(EnsureWorktree, MissingGitGivesGitUnavailable) {
  ScopedDataHome home;
  test::NoGitOnPath no_git;
  git_unavailable_warned = true;  // the warning itself is covered with the bootstrap

  auto result = ensure_worktree("brisk");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), TrackedError::Kind::GitUnavailable);
  EXPECT_FALSE(fs::exists(tracked_of(home) / "agents"));
}

TEST(ClearStaleIndexLock, AProjectsLockGoesOnlyWhenEmptyAndOlderThanAMinuteAnAgentsAlways) {
  const struct {
    std::chrono::seconds age;
    std::string contents;
    bool stale;  // by the age rule, with its message
  } cases[] = {
      {std::chrono::seconds(120), "", true},
      {std::chrono::seconds(30), "", false},
      {std::chrono::seconds(120), "x", false},
      {std::chrono::seconds(-120), "", false},  // in the future
  };
  IsolatedGitConfig config;
  for (const WorktreeKind kind : {WorktreeKind::Project, WorktreeKind::Agent}) {
    ScopedDataHome home;
    const auto ensure = [kind] {
      return kind == WorktreeKind::Agent ? ensure_worktree("brisk")
                                         : ensure_kind_worktree(WorktreeKind::Project, "brisk");
    };
    ASSERT_TRUE(ensure().ok());
    // Each case starts from the home with the worktree just made.
    const test::TreeSnapshot made(home.path());
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind == WorktreeKind::Agent ? "agent, " : "project, ") +
                   std::to_string(c.age.count()) + " s, " + std::to_string(c.contents.size()) +
                   " bytes");
      ASSERT_TRUE(made.restore());
      const fs::path lock = tracked_of(home) / "seed" / "worktrees" / "brisk" / "index.lock";
      test::write_file(lock, c.contents);
      test::set_modified_time(lock, fs::file_time_type::clock::now() - c.age);

      test::CapturedStderr captured;
      auto result = ensure();
      const std::string printed = captured.finish();
      ASSERT_TRUE(result.ok()) << result.error().debug();
      // No command runs for a project but the caller's; under an agent's lock no git of the
      // agent's commands can still hold it, whatever its age.
      const bool removed = c.stale || kind == WorktreeKind::Agent;
      EXPECT_EQ(fs::exists(lock), !removed);
      if (c.stale) {
        EXPECT_EQ(printed, "tracked: removed stale index.lock at " + slash_path_text(lock) +
                               " (>60s old, 0 bytes)\n");
      } else {
        EXPECT_EQ(printed, "");
      }
    }
  }
}

// The fraction is cut off before the comparison: 60.4 seconds count as 60, which is not more than
// 60, so 61 is the first age that passes.
TEST(ClearStaleIndexLock, TheAgeCountsInWholeSecondsAndMustPassSixty) {
  const struct {
    std::chrono::seconds age;
    std::string contents;
    bool removed;
  } cases[] = {
      {std::chrono::seconds(60), "", false},  // still 60 for the rest of that second
      {std::chrono::seconds(61), "", true},
      {std::chrono::seconds(62), "", true},
      {std::chrono::seconds(120), "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.age.count()) + " s, " + std::to_string(c.contents.size()) +
                 " bytes");
    test::TempDir seed;
    const fs::path lock = seed.path() / "worktrees" / "brisk" / "index.lock";
    // Plain directories are enough, since the check looks at the lock file and needs no git
    // repository around it.
    fs::create_directories(lock.parent_path());
    test::write_file(lock, c.contents);
    // Set just before the check, so that less than a second passes in between.
    test::set_modified_time(lock, fs::file_time_type::clock::now() - c.age);
    test::CapturedStderr captured;
    clear_stale_index_lock(seed.path(), "brisk");
    const std::string printed = captured.finish();
    EXPECT_EQ(fs::exists(lock), !c.removed);
    EXPECT_EQ(printed, c.removed ? "tracked: removed stale index.lock at " + slash_path_text(lock) +
                                       " (>60s old, 0 bytes)\n"
                                 : "");
  }
}

// The temporary directory is empty, so the lock and the directories above it are absent; that is
// the ordinary state and must pass silently.
TEST(ClearStaleIndexLock, MissingLockOrAdminDirectoryIsLeftAlone) {
  test::TempDir seed;
  test::CapturedStderr captured;
  clear_stale_index_lock(seed.path(), "brisk");
  EXPECT_EQ(captured.finish(), "");
}

TEST(ClearStaleIndexLock, DirectoryNamedIndexLockIsNotRemoved) {
  test::TempDir seed;
  const fs::path lock = seed.path() / "worktrees" / "brisk" / "index.lock";
  // Makes index.lock itself a directory. It is empty and, at five minutes, old enough, so only its
  // not being a regular file can save it; a plain remove would delete an empty directory.
  fs::create_directories(lock);
  test::set_modified_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  clear_stale_index_lock(seed.path(), "brisk");
  EXPECT_TRUE(fs::exists(lock));
}

}  // namespace
}  // namespace vesk
