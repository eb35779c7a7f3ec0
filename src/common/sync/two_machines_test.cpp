// Two machines writing one agent between syncs: every line either machine wrote is still in
// the file on both machines afterwards, or, where a structured file can hold only one
// version, the file is named on both: by the machine whose version was kept, and on its next
// pull by the machine whose version lost, with the commit that still holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/sync_machine.h"
#include "support/sync_repos.h"
#include "support/test_support.h"
#include "vesk/sync_pull_push.h"
#include "vesk/tracked/commit.h"

namespace vesk {
namespace {

constexpr const char* AGENT = "brisk";
using Machine = test::SyncMachine;
using test::contains_line;

std::string lines(const std::string& prefix, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += prefix + " " + std::to_string(i) + "\n";
  return text;
}

// Writes and commits the file on the machine, sync included; the sync's report.
SyncReport commit_and_report(const Machine& machine, const std::string& file,
                             const std::string& contents) {
  const fs::path dir = machine.worktree(AGENT);
  const auto on = machine.use();
  test::write_file(dir / file, contents);
  auto committed = commit_and_sync(AGENT, {file}, "write " + file);
  EXPECT_TRUE(committed.ok()) << committed.error().debug();
  if (!committed.ok() || !committed.value().sync) return {};
  return *committed.value().sync;
}

bool names(const std::vector<SettledFile>& settled, const std::string& path) {
  return std::any_of(settled.begin(), settled.end(),
                     [&](const SettledFile& file) { return file.path == path; });
}

struct ConflictCase {
  const char* name;
  std::string file;
  std::string base;        // committed on A and pulled by B first; empty: none
  std::string attributes;  // the agent's own .gitattributes, committed with the base
  std::string from_a;      // A's version, synced first
  std::string from_b;      // B's version, synced second: B's pull meets A's
  std::string expected;    // the file on both machines at the end
  bool b_settles;          // B keeps its version, names the file, and A is told
};

// The case's name in test output, instead of its bytes.
void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }

class TwoMachinesOneFile : public testing::TestWithParam<ConflictCase> {};

TEST_P(TwoMachinesOneFile, EveryLineIsKeptOrTheLosingVersionIsNamedOnBothMachines) {
  const ConflictCase& c = GetParam();
  const test::SyncRemote remote;
  const Machine a(remote);
  const Machine b(remote);
  if (!c.attributes.empty()) commit_and_report(a, ".gitattributes", c.attributes);
  if (!c.base.empty()) commit_and_report(a, c.file, c.base);
  ASSERT_TRUE(b.pull().ok());

  ASSERT_TRUE(commit_and_report(a, c.file, c.from_a).ok());
  const std::string a_commit = test::git_ok(a.worktree(AGENT), {"rev-parse", "HEAD"});
  const SyncReport at_b = commit_and_report(b, c.file, c.from_b);
  ASSERT_TRUE(at_b.ok()) << pull_step_text(at_b.pull.failed_step);
  EXPECT_EQ(test::read_file(b.worktree(AGENT) / c.file), c.expected);
  EXPECT_EQ(names(at_b.pull.settled, c.file), c.b_settles);

  const PullReport at_a = a.pull(AGENT);
  ASSERT_EQ(at_a.result, PullResult::Pulled);
  EXPECT_EQ(test::read_file(a.worktree(AGENT) / c.file), c.expected);
  if (!c.b_settles) {
    EXPECT_TRUE(at_a.replaced.empty());
    return;
  }
  // A is told which file lost, to which machine, and where its own version still is.
  ASSERT_EQ(at_a.replaced.size(), 1u);
  EXPECT_EQ(at_a.replaced[0].path, c.file);
  EXPECT_EQ(at_a.replaced[0].kept_machine, b.name());
  EXPECT_EQ(at_a.replaced[0].own_commit, a_commit);
  EXPECT_EQ(test::git_ok(a.worktree(AGENT), {"show", a_commit + ":" + c.file}) + "\n", c.from_a);
  const std::string log = a.sync_log();
  EXPECT_NE(log.find(" brisk pull replaced " + c.file + " (kept " + b.name() +
                     "'s version; this machine's is in " + a_commit + ")\n"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoMachinesOneFile,
    testing::Values(ConflictCase{"BothAppendManyLinesAndOne", "notes.md", "start\n", "",
                                 "start\n" + lines("from a", 50), "start\nfrom b\n",
                                 "start\n" + lines("from a", 50) + "from b\n", false},
                    ConflictCase{"BothEditTheSameLineOfANote", "notes.md", "first\nshared\nlast\n",
                                 "", "first\nshared by a\nlast\n", "first\nshared by b\nlast\n",
                                 "first\nshared by a\nshared by b\nlast\n", false},
                    ConflictCase{"BothAppendToALogTheyBothMade", "log.txt", "", "", "a wrote\n",
                                 "b wrote\n", "a wrote\nb wrote\n", false},
                    ConflictCase{"BothEditTheSameLineOfAStructuredFile", "memory.xml",
                                 "<m>\n<k>0</k>\n</m>\n", "", "<m>\n<k>a</k>\n</m>\n",
                                 "<m>\n<k>b</k>\n</m>\n", "<m>\n<k>b</k>\n</m>\n", true},
                    ConflictCase{"BothChangeABinaryFile", "state.bin", std::string("\0base\n", 6),
                                 "", std::string("\0from a\n", 8), std::string("\0from b\n", 8),
                                 std::string("\0from b\n", 8), true},
                    ConflictCase{"TheAgentsOwnAttributesWinOverTheDefault", "notes.md", "one\n",
                                 "*.md merge=text\n", "one by a\n", "one by b\n", "one by b\n",
                                 true}),
    [](const testing::TestParamInfo<ConflictCase>& info) { return std::string(info.param.name); });

// Commits on the agent's branch without syncing, as a machine does while the remote is away.
void commit_offline(const Machine& machine, const std::string& file, const std::string& contents,
                    const std::string& message) {
  const auto on = machine.use();
  test::commit_file(machine.worktree(AGENT), file, contents, message);
}

TEST(TwoMachines, AChangeAndItsRevertAgainstTheOthersChangeNamesTheFileItDropped) {
  const test::SyncRemote remote;
  const Machine a(remote);
  const Machine b(remote);
  commit_and_report(a, "memory.json", "{\"k\": 0}\n");
  ASSERT_TRUE(b.pull().ok());
  ASSERT_TRUE(commit_and_report(b, "memory.json", "{\"k\": \"b\"}\n").ok());
  const std::string b_commit = test::git_ok(b.worktree(AGENT), {"rev-parse", "HEAD"});
  commit_offline(a, "memory.json", "{\"k\": \"a\"}\n", "try a");
  commit_offline(a, "memory.json", "{\"k\": 0}\n", "undo a");

  const PullReport pulled = a.pull(AGENT);

  // The net of a's two commits is nothing, yet replaying the first one dropped b's change:
  // that is named, with the commit that holds b's version.
  ASSERT_EQ(pulled.result, PullResult::Pulled);
  ASSERT_EQ(pulled.settled.size(), 1u);
  EXPECT_EQ(pulled.settled[0], (SettledFile{"memory.json", b_commit}));
  EXPECT_EQ(test::git_ok(a.worktree(AGENT), {"show", b_commit + ":memory.json"}), "{\"k\": \"b\"}");
}

TEST(TwoMachines, AChangeAndItsRevertInANoteKeepTheOthersLine) {
  const test::SyncRemote remote;
  const Machine a(remote);
  const Machine b(remote);
  commit_and_report(a, "notes.md", "keep\nline\n");
  ASSERT_TRUE(b.pull().ok());
  ASSERT_TRUE(commit_and_report(b, "notes.md", "keep\nline by b\n").ok());
  commit_offline(a, "notes.md", "keep\nline by a\n", "try a");
  commit_offline(a, "notes.md", "keep\nline\n", "undo a");

  ASSERT_EQ(a.pull(AGENT).result, PullResult::Pulled);

  EXPECT_TRUE(contains_line(test::read_file(a.worktree(AGENT) / "notes.md"), "line by b"));
}

TEST(TwoMachines, AnAgentMadeApartOnTwoMachinesJoinsAndKeepsBothMachinesNotes) {
  const test::SyncRemote remote;
  const Machine a(remote);
  const Machine b(remote);
  ASSERT_TRUE(commit_and_report(a, "notes.md", "a's first note\n").ok());
  // B made the same agent on its own: its branch starts from its own seed, not the remote's.
  const SyncReport joined = commit_and_report(b, "notes.md", "b's first note\n");

  ASSERT_TRUE(joined.ok()) << pull_step_text(joined.pull.failed_step);
  EXPECT_TRUE(joined.pull.joined);
  EXPECT_NE(b.sync_log().find(" brisk pull joined "), std::string::npos) << b.sync_log();
  EXPECT_TRUE(contains_line(b.subjects(AGENT), "write notes.md"));
  ASSERT_EQ(a.pull(AGENT).result, PullResult::Pulled);
  for (const Machine* machine : {&a, &b}) {
    EXPECT_EQ(test::read_file(machine->worktree(AGENT) / "notes.md"),
              "a's first note\nb's first note\n");
  }
}

}  // namespace
}  // namespace vesk
