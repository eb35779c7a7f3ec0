// Tests of the git runners: real git for real behaviour; for hangs, failures and odd output a
// fake git, a stand-in program where it runs on every system.
#include "vesk/git.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "support/stand_in_program.h"
#include "support/test_support.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using test::NoGitOnPath;
using test::StandInProgram;
using test::TempDir;

// The SHA-1 id git gives a tree with no entries, a known answer for any run that hashes empty
// input.
const std::string EMPTY_TREE = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

using test::kill_process;
using test::process_ends;
using test::process_running;

// Without a line feed find gives npos, and substr then returns the whole text.
std::string first_line_of(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(Git, VersionIsTheTrimmedVersionLine) {
  const auto version = run_git({"--version"}, std::nullopt, 5s);
  ASSERT_TRUE(version.ok()) << version.error().debug();
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(version.value().rfind("git version ", 0), 0u) << version.value();
  EXPECT_EQ(version.value().find('\n'), std::string::npos);
  EXPECT_NE(version.value().back(), ' ');
}

TEST(Git, EmptyInputStillReachesGitAsEndOfInput) {
  // An empty string is not the same as nullopt: git gets an input that ends at once, and hashing
  // no bytes as a tree gives the known id.
  const auto tree = run_git({"hash-object", "-t", "tree", "--stdin"}, std::string(), 5s);
  ASSERT_TRUE(tree.ok()) << tree.error().debug();
  EXPECT_EQ(tree.value(), EMPTY_TREE);

  // The line feed is part of the hashed content, so this id also shows that input is passed on
  // untrimmed.
  const auto blob = run_git({"hash-object", "--stdin"}, std::string("hello\n"), 5s);
  ASSERT_TRUE(blob.ok()) << blob.error().debug();
  EXPECT_EQ(blob.value(), "ce013625030ba8dba906f756967f9e9ca394464a");
}

TEST(Git, EnvironmentOverridesReachGit) {
  // Git reads GIT_CONFIG_COUNT pairs of numbered key and value variables as configuration, so the
  // value can be found without touching a config file.
  const auto value = run_git({"config", "--get", "vesk.probe"}, std::nullopt, 5s,
                             {{"GIT_CONFIG_COUNT", "1"},
                              {"GIT_CONFIG_KEY_0", "vesk.probe"},
                              {"GIT_CONFIG_VALUE_0", "reached"}});
  ASSERT_TRUE(value.ok()) << value.error().debug();
  EXPECT_EQ(value.value(), "reached");
}

TEST(Git, QuickRevParseHeadIsAbsentWithoutACommit) {
  TempDir outside;
  // Having no repository and having a repository without a commit both end as nullopt; the quick
  // runner does not tell them apart.
  EXPECT_EQ(run_git_quick({"rev-parse", "HEAD"}, outside.path()), std::nullopt);

  TempDir repo;
  test::git_ok(repo.path(), {"init", "-q"});
  EXPECT_EQ(run_git_quick({"rev-parse", "HEAD"}, repo.path()), std::nullopt);

  test::git_ok(repo.path(), {"commit", "-q", "--allow-empty", "-m", "first"});
  const auto head = run_git_quick({"rev-parse", "HEAD"}, repo.path());
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(*head, test::git_ok(repo.path(), {"rev-parse", "HEAD"}));
  // A SHA-1 commit id is 40 hex digits, so the length also shows that no line feed was left on it.
  EXPECT_EQ(head->size(), 40u);
}

TEST(Git, HangPastTheLimitIsATimeoutAndTheProcessIsGone) {
  TempDir dir;
  const auto pid_file = dir / "pid";
  // The sleep of 60 s is far beyond the 300 ms limit, so only ending the process can bring the
  // call back in time. The logged id lets the test look for it afterwards.
  StandInProgram git("git", {"log-pid", path_text_lossy(pid_file), "sleep", "60000"});
  const auto result = run_git({"status"}, std::nullopt, 300ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, GitErrorKind::Timeout) << result.error().debug();
  const std::string pid = first_line_of(test::read_file(pid_file));
  ASSERT_FALSE(pid.empty());
  // Checked once, with no grace period: the process must already be gone when run_git returns.
  EXPECT_FALSE(process_running(pid));

  // No limit is passed here, so the quick runner has to bring its own to give up on the sleeping
  // program.
  EXPECT_EQ(run_git_quick({"status"}, dir.path()), std::nullopt);
}

TEST(Git, TimeoutAlsoEndsWhatGitStarted) {
  TempDir dir;
  const auto pid_file = dir / "pid";
  // The grandchild holds stdout and stderr, as ssh or a hook would.
  StandInProgram git("git", {"log-sleeper", path_text_lossy(pid_file), "60000", "sleep", "60000"});
  const auto result = run_git({"fetch"}, std::nullopt, 300ms);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, GitErrorKind::Timeout) << result.error().debug();
  const std::string grandchild = first_line_of(test::read_file(pid_file));
  ASSERT_FALSE(grandchild.empty());
  // Unlike git itself, the grandchild is not a direct child that run_git can wait for, so its end
  // may come slightly after the call returns.
  EXPECT_TRUE(process_ends(grandchild));
}

TEST(Git, ReturnsWhenGitExitsEvenIfADescendantHoldsItsOutput) {
  StandInProgram git("git", {"spawn-sleeper", "60000", "out", "done\n"});
  // The limit of 30 s is shorter than the sleeper's 60 s. A runner that read until the output
  // closed would hit the limit and report a timeout instead of success.
  const auto result = run_git({"gc"}, std::nullopt, 30s);
  ASSERT_TRUE(result.ok()) << result.error().debug();
  const std::string grandchild = first_line_of(result.value());
  // Only the line feed after "done" is trimmed; the one between the two lines stays.
  EXPECT_EQ(result.value(), grandchild + "\ndone");
  // Still running: the call did not wait for it.
  EXPECT_TRUE(process_running(grandchild));
  // Nothing else ends the sleeper, which would otherwise outlive the test by up to a minute.
  kill_process(grandchild);
}

TEST(Git, NonZeroExitKeepsStderrExactly) {
  StandInProgram git("git", {"out", "ignored\n", "err", "fatal: not a thing\n  \n", "exit", "1"});
  const auto result = run_git({"show"}, std::nullopt, 5s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, GitErrorKind::NonZero);
  EXPECT_EQ(result.error().stderr_text, "fatal: not a thing\n  \n");
  EXPECT_EQ(result.error().debug(), "NonZero(\"fatal: not a thing\\n  \\n\")");
  EXPECT_EQ(result.error().exit_code, 1);
  EXPECT_EQ(run_git_quick({"show"}, "."), std::nullopt);
}

TEST(Git, NonZeroKeepsGitsExitStatus) {
  StandInProgram git("git", {"exit", "3"});
  const auto result = run_git({"show"}, std::nullopt, 5s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, GitErrorKind::NonZero);
  EXPECT_EQ(result.error().exit_code, 3);
  EXPECT_EQ(GitError::non_zero("made of output").exit_code, 0);
}

TEST(Git, SuccessIgnoresStderrAndTrimsUnicodeWhiteSpace) {
  // NBSP and an em space around the text, noise on stderr.
  StandInProgram git("git", {"out", "\xC2\xA0 result line \xE2\x80\x83\n\n", "err", "noise\n"});
  const auto result = run_git({"log"}, std::nullopt, 5s);
  ASSERT_TRUE(result.ok()) << result.error().debug();
  // Both special spaces take several bytes in UTF-8, so trimming ASCII white space alone would
  // leave them. The space between the words is kept.
  EXPECT_EQ(result.value(), "result line");
  EXPECT_EQ(run_git_quick({"log"}, "."), "result line");
}

TEST(Git, OutputThatIsNotUtf8IsReplacedOrRejected) {
  // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
  // "b" is one.
  const std::vector<std::string> not_utf8 = {"out",
                                             "a\xFF"
                                             "b\n",
                                             "err", "bad \xFF\n"};
  std::optional<StandInProgram> git;
  git.emplace("git", not_utf8);
  const auto result = run_git({"log"}, std::nullopt, 5s);
  ASSERT_TRUE(result.ok()) << result.error().debug();
  // The two runners differ on purpose in what is tested here: run_git turns the bad byte into
  // U+FFFD and succeeds, while the quick runner gives nothing.
  EXPECT_EQ(result.value(),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(run_git_quick({"log"}, "."), std::nullopt);

  git.reset();
  std::vector<std::string> failing = not_utf8;
  // The same output followed by exit code 2 takes the failure path, where stderr gets the same
  // replacement but keeps its line feed.
  failing.insert(failing.end(), {"exit", "2"});
  git.emplace("git", failing);
  const auto failed = run_git({"log"}, std::nullopt, 5s);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().stderr_text, "bad \xEF\xBF\xBD\n");
}

TEST(Git, QuickRunnerPutsTheDirectoryFirst) {
  TempDir dir;
  StandInProgram git("git", {"log-args", (dir / "calls").string(), "out", "logged"});
  EXPECT_EQ(run_git_quick({"log", "-1", "--pretty=%s"}, "/some dir"), "logged");
  // The log holds one argument per line, so "/some dir" on a single line shows that the space did
  // not split it.
  EXPECT_EQ(test::read_file(dir / "calls"), "-C\n/some dir\nlog\n-1\n--pretty=%s\n");
}

// The directory is named once, after "--no-optional-locks" (a global option git reads
// first) and before the identity overrides and the command.
TEST(Git, ARunInADirectoryNamesTheDirectoryOnceBeforeTheCommand) {
  const std::string dir = path_argument(path_from_text("/some dir"));
  const std::vector<std::string> identity = {"-c", COMMIT_IDENTITY.name_override, "-c",
                                             COMMIT_IDENTITY.email_override};
  struct Case {
    GitOptions options;
    GitArgs expected;
  };
  // Order matters because git reads -C and -c as global options only before the command; after
  // "log" they would be options of log itself.
  const Case cases[] = {
      {{.limit = 1s}, {"-C", dir, "log"}},
      {{.limit = 1s, .no_optional_locks = true}, {"--no-optional-locks", "-C", dir, "log"}},
      {{.limit = 1s, .commit_identity = true},
       {"-C", dir, identity[0], identity[1], identity[2], identity[3], "log"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(git_args_in(path_from_text("/some dir"), {"log"}, c.options), c.expected);
  }

  TempDir logs;
  StandInProgram git("git", {"log-args", (logs / "calls").string(), "out", "logged"});
  // The cases above check only the built list; this run checks that the same order reaches the
  // started program.
  const auto run =
      run_git(path_from_text("/some dir"), {"log", "-1"}, {.limit = 5s, .no_optional_locks = true});
  ASSERT_TRUE(run.ok()) << run.error().debug();
  EXPECT_EQ(run.value(), "logged");
  EXPECT_EQ(test::read_file(logs / "calls"), "--no-optional-locks\n-C\n" + dir + "\nlog\n-1\n");
}

#ifndef _WIN32
// The directory reaches git as the system names it, so a name that is not text (bytes that
// are not UTF-8) is still the directory git works in, and not one with U+FFFD in its name.
TEST(Git, ARunInADirectoryWhoseNameIsNotTextWorksThere) {
  TempDir parent;
  const fs::path repo = parent.path() / test::name_that_is_not_text("-repo");
  fs::create_directories(repo);
  test::git_ok(repo, {"init", "-q"});
  // Git prints "true" only when it really works inside the repository, so a wrongly converted
  // directory name would fail here.
  const auto top = run_git(repo, {"rev-parse", "--is-inside-work-tree"}, {.limit = 10s});
  ASSERT_TRUE(top.ok()) << top.error().debug();
  EXPECT_EQ(top.value(), "true");
  const auto status = run_git_status(repo, {"status", "--porcelain"}, {.limit = 10s});
  ASSERT_TRUE(status.ok()) << status.error().debug();
  EXPECT_EQ(status.value().exit_code, 0);
}
#endif

TEST(Git, WithoutGitTheRunnersFailToSpawn) {
  // Must be a named object: a temporary would be destroyed at the end of the statement, before the
  // runs below.
  NoGitOnPath no_git;
  const auto result = run_git({"--version"}, std::nullopt, 5s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, GitErrorKind::SpawnFailed);
  EXPECT_EQ(result.error().debug(), "SpawnFailed");
  EXPECT_EQ(run_git_quick({"rev-parse", "HEAD"}, "."), std::nullopt);
}

TEST(Git, RunsFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (auto& out : results) {
    threads.emplace_back([&out] {
      for (int i = 0; i < 5; ++i) {
        const auto tree = run_git({"hash-object", "-t", "tree", "--stdin"}, std::string(), 5s);
        out += tree.ok() ? tree.value() + "\n" : tree.error().debug() + "\n";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += EMPTY_TREE + "\n";
  for (const auto& out : results) EXPECT_EQ(out, expected);
}

#ifndef _WIN32
// The soft limit on core files raised as far as the hard one allows, for one scope: a child
// that dumps no core then does so because it was told to, not because this process was.
class CoreFilesAllowed {
 public:
  CoreFilesAllowed() {
    ::getrlimit(RLIMIT_CORE, &saved_);
    rlimit raised = saved_;
    raised.rlim_cur = saved_.rlim_max;
    ::setrlimit(RLIMIT_CORE, &raised);
  }
  ~CoreFilesAllowed() { ::setrlimit(RLIMIT_CORE, &saved_); }
  CoreFilesAllowed(const CoreFilesAllowed&) = delete;
  CoreFilesAllowed& operator=(const CoreFilesAllowed&) = delete;

 private:
  rlimit saved_{};
};

// What git starts (ssh, a helper, a hook, here an alias's shell) shares git's session and
// limits: git leads a session of its own, so nothing it starts has a terminal to ask on, and
// a crash leaves no core file in the worktree it ran in. Both runners, real git.
TEST(Git, EveryGitLeadsItsOwnSessionWithoutATerminalAndDumpsNoCore) {
  const CoreFilesAllowed allowed;
  rlimit ours{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &ours), 0);
  if (ours.rlim_cur == 0) GTEST_SKIP() << "core files are off for this process and cannot be on";
  TempDir repo;
  test::git_ok(repo.path(), {"init", "-q"});
  // Session, controlling terminal (0: none) and core file limit of the shell git starts.
  const GitArgs probe = {
      "-c", "alias.probe=!sh -c 'set -- $(cat /proc/$$/stat); echo \"$6 $7 $(ulimit -c)\"'",
      "probe"};
  const auto ran = run_git(repo.path(), probe, {.limit = 5s});
  ASSERT_TRUE(ran.ok()) << ran.error().debug();
  const auto quick = run_git_quick(probe, repo.path());
  ASSERT_TRUE(quick.has_value());
  for (const std::string& seen : {ran.value(), *quick}) {
    std::istringstream fields(seen);
    long session = 0;
    std::string terminal, core;
    fields >> session >> terminal >> core;
    EXPECT_NE(session, 0) << seen;
    EXPECT_NE(session, static_cast<long>(::getsid(0))) << seen;
    EXPECT_EQ(terminal, "0") << seen;
    EXPECT_EQ(core, "0") << seen;
  }
}
#endif

TEST(Git, DebugTextsNameTheKind) {
  EXPECT_EQ(GitError::timeout().debug(), "Timeout");
  const auto wait = GitError::wait_failed(std::make_error_code(std::errc::interrupted));
  // The message and number for an interrupted call depend on the system, so the expected text is
  // built from the error itself.
  EXPECT_EQ(wait.debug(), "WaitFailed(" + wait.system_message() + " (os error " +
                              std::to_string(wait.system_error.value()) + "))");
  EXPECT_FALSE(wait.system_message().empty());
}

}  // namespace
}  // namespace vesk
