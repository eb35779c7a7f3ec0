// Tests of the provenance stamp against real repositories, plus a stand-in `hostname` and a
// fake `git` program for the fallbacks.
#include "vesk/stamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "base/text.h"
#include "common/time_limit_factor.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/self_path.h"
#include "support/stand_in_program.h"
#include "support/test_support.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

using test::NoGitOnPath;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

const std::string WARNING =
    "WARNING: git unavailable / timed out (>500ms); stamping machine+project only\n";

// Puts a `hostname` first on PATH that runs the helper's `steps`.
class FakeHostname : public test::StandInProgram {
 public:
  // The steps are a flat list of words: {"out", "half-name\n", "exit", "1"} prints a text and then
  // ends with status 1.
  explicit FakeHostname(const std::vector<std::string>& steps)
      : StandInProgram("hostname", steps) {}
};

// A repository at <temp>/<name> with branch main.
fs::path make_repo(const TempDir& base, const std::string& name) {
  fs::path repo = base / name;
  fs::create_directory(repo);
  test::git_ok(repo, {"init", "-q", "-b", "main"});
  return repo;
}

// An empty commit is enough, because the stamp reads only the hash and the subject.
void commit(const fs::path& repo, const std::string& subject) {
  test::git_ok(repo, {"commit", "-q", "--allow-empty", "-m", subject});
}

// Runs collect_stamp with stderr captured; returns what was printed.
std::string collect_capturing(const fs::path& dir, ProvenanceStamp& stamp) {
  // The capture has to begin before collect_stamp runs, or a warning would escape to the real
  // error stream.
  test::CapturedStderr captured;
  stamp = collect_stamp(dir);
  return captured.finish();
}

TEST(Stamp, ComputerNameIsTakenUnchangedAndCutOnlyWhenFormatted) {
  // The trailing space survives machine_name, which returns a usable variable as it is; first_line
  // drops it when format_stamp builds the text.
  ScopedEnv name("COMPUTERNAME", "BUILD-7 ");
  EXPECT_EQ(machine_name(), "BUILD-7 ");
  const ProvenanceStamp stamp{machine_name(), "atlas", {}, {}, {}};
  EXPECT_EQ(format_stamp(stamp, true), "Machine: BUILD-7");
}

TEST(Stamp, EmptyComputerNameFallsBackToTheHostnameProgram) {
  // An empty value does not count as usable, so machine_name goes on to run the program.
  ScopedEnv name("COMPUTERNAME", "");
  // C2 A0 is a no-break space in UTF-8. It has to be trimmed like the plain spaces and line feeds,
  // which leaves "fake-host".
  FakeHostname hostname({"out", "\xC2\xA0 fake-host \n\n"});
  EXPECT_EQ(machine_name(), "fake-host");
}

TEST(Stamp, RealHostnameProgramNamesTheMachine) {
  ScopedEnv name("COMPUTERNAME", std::nullopt);
  platform::ProcessCommand command;
  command.program = "hostname";
  const auto run = platform::run_process(command);
  ASSERT_TRUE(run.ok());
  // The expected value takes the same decoding and trimming as the code under test, because the
  // program's raw output ends in a line break.
  EXPECT_EQ(machine_name(), trim_white_space(decode_utf8_lossy(run.value().out)));
}

TEST(Stamp, MachineIsUnknownWhenNothingNamesIt) {
  ScopedEnv name("COMPUTERNAME", std::nullopt);
  {
    // A name was printed, but the exit status of 1 makes host_name_from_program discard it.
    FakeHostname failing({"out", "half-name\n", "exit", "1"});
    EXPECT_EQ(machine_name(), "unknown");
  }
  {
    // The run succeeds here, but its output trims to nothing, which counts as no name.
    FakeHostname blank({"out", "   \n"});
    EXPECT_EQ(machine_name(), "unknown");
  }
  // The third way to fail: no `hostname` can be started, so there is no output or status to look
  // at.
  NoGitOnPath nothing_on_path;
  EXPECT_EQ(machine_name(), "unknown");
}

TEST(Stamp, RepositoryWithACommitGivesEveryFact) {
  ScopedEnv name("COMPUTERNAME", "BUILD-7");
  TempDir base;
  const fs::path repo = make_repo(base, "atlas");
  commit(repo, "Fix parser");
  // Stamping from a nested directory shows that the project comes from git's top level; the
  // directory's own name would give "deep".
  fs::create_directories(repo / "src" / "deep");

  ProvenanceStamp stamp;
  const std::string printed = collect_capturing(repo / "src" / "deep", stamp);
  // A head commit was found, so the flag is not even consulted and the output is empty whatever
  // tests ran before.
  EXPECT_EQ(printed, "");
  const std::string sha = test::git_ok(repo, {"rev-parse", "HEAD"});
  EXPECT_EQ(stamp.machine, "BUILD-7");
  EXPECT_EQ(stamp.project, "atlas");
  EXPECT_EQ(stamp.branch, "main");
  EXPECT_EQ(stamp.head_sha, sha);
  EXPECT_EQ(stamp.head_subject, "Fix parser");
  EXPECT_EQ(format_stamp(stamp, false),
            "Machine: BUILD-7\nProject: atlas\nBranch: main\nHead-SHA: " + sha +
                "\nHead-Subject: Fix parser");
  EXPECT_EQ(format_stamp(stamp, true),
            "Machine: BUILD-7\nBranch: main\nHead-SHA: " + sha + "\nHead-Subject: Fix parser");
  EXPECT_EQ(git_project_name(repo), "atlas");
}

TEST(Stamp, RepositoryWithoutACommitHasNoHeadFacts) {
  ScopedEnv name("COMPUTERNAME", "BUILD-7");
  TempDir base;
  const fs::path repo = make_repo(base, "fresh repo");
  ProvenanceStamp stamp;
  const std::string printed = collect_capturing(repo, stamp);
  EXPECT_TRUE(printed == WARNING || printed.empty()) << printed;  // once per process
  // The top level can be read without any commit, so the project still comes from git while the
  // head probes fail.
  EXPECT_EQ(stamp.project, "fresh repo");
  EXPECT_EQ(stamp.head_sha, std::nullopt);
  EXPECT_EQ(stamp.head_subject, std::nullopt);
  // git names the unborn branch's HEAD, but cannot resolve it.
  EXPECT_EQ(stamp.branch, std::nullopt);
}

TEST(Stamp, DirectoryOutsideAnyRepositoryKeepsMachineAndItsOwnName) {
  ScopedEnv name("COMPUTERNAME", "BUILD-7");
  TempDir base;
  fs::create_directory(base / "plain dir");
  ProvenanceStamp stamp;
  // Whether the warning shows depends on whether this process warned already: its first time
  // is checked in a process of its own below.
  (void)collect_capturing(base / "plain dir", stamp);
  EXPECT_EQ(stamp.project, "plain dir");
  EXPECT_EQ(stamp.branch, std::nullopt);
  EXPECT_EQ(stamp.head_sha, std::nullopt);
  EXPECT_EQ(stamp.head_subject, std::nullopt);
  EXPECT_EQ(git_project_name(base / "plain dir"), std::nullopt);
  EXPECT_EQ(format_stamp(stamp, true), "Machine: BUILD-7");
  EXPECT_EQ(format_stamp(stamp, false), "Machine: BUILD-7\nProject: plain dir");
}

TEST(Stamp, ProjectFallsBackToUnknownWithoutANamedDirectory) {
  // Without git the project can come only from the path text, so the paths below need not exist.
  NoGitOnPath no_git;
  ScopedEnv name("COMPUTERNAME", "BUILD-7");
  ProvenanceStamp stamp;
  (void)collect_capturing("/", stamp);
  // Splitting "/" gives only empty parts, which are skipped, so no name is left.
  EXPECT_EQ(stamp.project, "unknown");
  (void)collect_capturing("/srv/work/..", stamp);
  // The text ends in "..", which is not resolved to /srv; the name counts as absent.
  EXPECT_EQ(stamp.project, "unknown");
  (void)collect_capturing("/srv/work/atlas/./", stamp);
  // The "." and the empty part after the last slash are skipped, so "atlas" is the last component.
  EXPECT_EQ(stamp.project, "atlas");
}

TEST(Stamp, ADirectoryWhoseNameIsNotTextStampsTheProjectUnknown) {
  ScopedEnv name("COMPUTERNAME", "BUILD-7");
  TempDir base;
  const fs::path dir = base / "caf" += test::name_that_is_not_text("");
  // NTFS and POSIX file systems hold such names; Wine, which keeps its files as UTF-8 on the
  // host, cannot.
  std::error_code refused;
  if (!fs::create_directory(dir, refused)) {
    GTEST_SKIP() << "this file system cannot hold a name that is not text";
  }
  ProvenanceStamp stamp;
  (void)collect_capturing(dir, stamp);
  // Not a name with a replacement character in it: no name at all.
  EXPECT_EQ(stamp.project, "unknown");
  EXPECT_EQ(format_stamp(stamp, false), "Machine: BUILD-7\nProject: unknown");
}

TEST(Stamp, ProjectIsTheLastComponentOfWhatGitPrints) {
  struct Case {
    std::string printed;
    std::optional<std::string> project;
  };
  // Both separators count on every platform. "C:/" leaves the single part "C:", which is a bare
  // drive and so no name, while "C:/work/atlas" has three parts and ends in "atlas".
  const Case cases[] = {
      {"/home/me/atlas", "atlas"},  {"C:/work/atlas", "atlas"}, {"C:\\work\\atlas", "atlas"},
      {"/home/me/atlas/", "atlas"}, {"/", std::nullopt},        {"/home/..", std::nullopt},
      {"C:/", std::nullopt},
  };
  for (const auto& c : cases) {
    test::StandInProgram git("git", {"out", c.printed + "\n"});
    EXPECT_EQ(git_project_name("."), c.project) << c.printed;
  }
}

TEST(Stamp, DetachedHeadIsReportedAsGitPrintsIt) {
  ScopedEnv name("COMPUTERNAME", "BUILD-7");
  TempDir base;
  const fs::path repo = make_repo(base, "atlas");
  commit(repo, "one");
  commit(repo, "two");
  // HEAD now points straight at the first commit, so the subject must be "one" although main is at
  // "two".
  test::git_ok(repo, {"checkout", "-q", "--detach", "HEAD~1"});
  ProvenanceStamp stamp;
  (void)collect_capturing(repo, stamp);
  // For a detached head `rev-parse --abbrev-ref HEAD` prints the word HEAD, and the stamp keeps it
  // as the branch.
  EXPECT_EQ(stamp.branch, "HEAD");
  EXPECT_EQ(stamp.head_subject, "one");
  EXPECT_EQ(stamp.head_sha, test::git_ok(repo, {"rev-parse", "HEAD~0"}));
}

TEST(Stamp, LongSubjectsAreShortenedInTheStamp) {
  ScopedEnv name("COMPUTERNAME", "BUILD-7");
  TempDir base;
  const fs::path repo = make_repo(base, "atlas");
  // One more than the limit of 72, so the last character gives way to an ellipsis.
  commit(repo, std::string(73, 's'));
  ProvenanceStamp stamp;
  (void)collect_capturing(repo, stamp);
  EXPECT_EQ(stamp.head_subject, std::string(72, 's') + "\u2026");
}

TEST(Stamp, ShortenSubjectCountsScalarValuesAfterTrimming) {
  // One scalar value in two bytes: 72 of them take 144 bytes and must still pass uncut, which a
  // limit counted in bytes would not allow.
  const std::string e_acute = "\xC3\xA9";
  std::string seventy_two_accents;
  for (int i = 0; i < 72; ++i) seventy_two_accents += e_acute;
  struct Case {
    std::string input;
    std::string expected;
  };
  // White space is trimmed before counting, so 72 letters with spaces around them stay whole. The
  // cut replaces everything after the 72nd value, even a single "x", with the ellipsis.
  const Case cases[] = {
      {std::string(72, 'a'), std::string(72, 'a')},
      {std::string(73, 'a'), std::string(72, 'a') + "\u2026"},
      {"  " + std::string(72, 'b') + " \t", std::string(72, 'b')},
      {"\xC2\xA0" + std::string(73, 'c') + "  ", std::string(72, 'c') + "\u2026"},
      {seventy_two_accents, seventy_two_accents},
      {seventy_two_accents + "x", seventy_two_accents + "\u2026"},
      {"  first line  \nsecond line", "first line"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten_subject(c.input), c.expected) << c.input;
}

TEST(Stamp, FirstLineKeepsLeadingAndDropsTrailingWhiteSpace) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Unlike shorten_subject, first_line keeps leading white space. A text that starts with a line
  // feed has an empty first line.
  const Case cases[] = {
      {"", ""},         {"plain", "plain"}, {"  lead and trail \t\r\nnext", "  lead and trail"},
      {"cr\r\n", "cr"}, {"\nrest", ""},     {"no break\xC2\xA0", "no break"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_line(c.input), c.expected) << c.input;
}

TEST(Stamp, FormatUsesOnlyTheFirstLineOfEachFact) {
  // The values stand in field order: machine, project, branch, head hash, head subject. A second
  // line let through would look like a further line of the stamp.
  const ProvenanceStamp stamp{"m1 \nm2", "p1\r\np2", "b1\nb2", "s1\ns2", "h1\nh2"};
  EXPECT_EQ(format_stamp(stamp, false),
            "Machine: m1\nProject: p1\nBranch: b1\nHead-SHA: s1\nHead-Subject: h1");
}

TEST(Stamp, GitThatHangsLeavesOnlyMachineAndProject) {
  ScopedEnv name("COMPUTERNAME", "BUILD-7");
  test::StandInProgram git("git", {"sleep", "60000"});
  TempDir base;
  fs::create_directory(base / "slow");
  ProvenanceStamp stamp;
  const auto started = std::chrono::steady_clock::now();
  (void)collect_capturing(base / "slow", stamp);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(format_stamp(stamp, false), "Machine: BUILD-7\nProject: slow");
  // Two probes of half a second each at most (the facts, then the project alone), with room
  // for a busy machine, and short of probes of seconds (times the factor of a slow system).
  EXPECT_LT(took, scaled_time_limit(std::chrono::milliseconds(2500)));
}

// The warning flag lives as long as the process, so the check runs in a fresh copy of this
// test binary: many threads stamp a directory outside any repository at once, and the
// warning must appear exactly once between them.
TEST(Stamp, WarningIsPrintedOncePerProcessAcrossThreads) {
  if (platform::read_env("VESK_STAMP_WARNING_CHILD").is_text()) {
    // The tool's standard streams, so that the warning ends in "\n" alone on every platform.
    (void)platform::prepare_console(0, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([] { (void)stamp_current_dir(); });
    for (auto& thread : threads) thread.join();
    std::cout << format_stamp(stamp_current_dir(), false) << std::flush;
    return;
  }
  TempDir outside;
  platform::ProcessCommand command;
  const auto self = platform::current_executable_path();
  ASSERT_TRUE(self.ok()) << self.error().message();
  command.program = self.value().string();
  command.args = {"--gtest_filter=Stamp.WarningIsPrintedOncePerProcessAcrossThreads"};
  command.env_set = {{"VESK_STAMP_WARNING_CHILD", "1"}, {"COMPUTERNAME", "BUILD-7"}};
  // In a sharded run the copy would take this shard's place and, for a one-test filter, run
  // no test at all.
  command.env_remove = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"};
  command.working_dir = outside.path();
  const auto run = platform::run_process(command);
  ASSERT_TRUE(run.ok()) << run.error().describe();
  EXPECT_TRUE(run.value().status.success()) << run.value().out;
  // Sanitizer builds may add their own lines; the warning must be there exactly once.
  const std::string& err = run.value().err;
  const auto first = err.find(WARNING);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(WARNING, first + 1), std::string::npos) << err;
  // Outside any repository the stamp is the machine and the directory's own name.
  const std::string& out = run.value().out;
  EXPECT_NE(out.find("Machine: BUILD-7\nProject: " + path_text_lossy(outside.path().filename())),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace vesk
