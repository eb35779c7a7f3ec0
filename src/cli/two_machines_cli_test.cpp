// One agent on two machines, as users set it up: a second machine that opens the agent with
// `vesk worktree` brings it in from the remote, and an agent made apart on two machines (or in
// a mistyped data home) joins the other's on its first sync, keeping both machines' notes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/vesk_user.h"

namespace vesk::test {
namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A: agent brisk with three lines of notes, synced to its remote.
void start_on_a(const VeskUser& a) {
  ASSERT_EQ(a.run({"sync", "enable", "--remote", a.remote().string()}).code, 0);
  ASSERT_EQ(a.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(a.worktree("brisk") / "notes.md", "a one\na two\na three\n");
  ASSERT_EQ(a.run({"commit", "--agent", "brisk", "notes.md"}).code, 0);
}

TEST(TwoMachinesCli, WorktreeOnASecondMachineBringsTheAgentInFromTheRemote) {
  const VeskUser a;
  const VeskUser b;
  start_on_a(a);
  ASSERT_EQ(b.run({"sync", "enable", "--remote", a.remote().string()}).code, 0);

  const VeskRun opened = b.run({"worktree", "--agent", "brisk"});

  EXPECT_EQ(opened.code, 0) << opened.err;
  EXPECT_EQ(opened.out, b.worktree("brisk").string() + "\n");
  EXPECT_TRUE(has(opened.err, "brought in brisk from the remote")) << opened.err;
  EXPECT_EQ(read_file(b.worktree("brisk") / "notes.md"), "a one\na two\na three\n");
  // Opening it again says nothing more.
  EXPECT_FALSE(has(b.run({"worktree", "--agent", "brisk"}).err, "brought in"));

  write_file(b.worktree("brisk") / "notes.md", "a one\na two\na three\nb four\n");
  ASSERT_EQ(b.run({"commit", "--agent", "brisk", "notes.md"}).code, 0);
  ASSERT_EQ(a.run({"sync", "now"}).code, 0);
  EXPECT_EQ(read_file(a.worktree("brisk") / "notes.md"), "a one\na two\na three\nb four\n");
}

TEST(TwoMachinesCli,
     WorktreeWithARemoteThatCannotBeAskedMakesTheAgentAndSaysTheRemoteWasNotChecked) {
  const VeskUser b;
  ASSERT_EQ(b.run({"sync", "enable", "--remote", (b.home() / "gone.git").string()}).code, 0);

  const VeskRun opened = b.run({"worktree", "--agent", "brisk"});

  EXPECT_EQ(opened.code, 0) << opened.err;
  EXPECT_EQ(opened.out, b.worktree("brisk").string() + "\n");
  EXPECT_TRUE(has(opened.err, "WARNING: made brisk as a new agent without checking the remote"))
      << opened.err;
}

struct ApartCase {
  const char* name;
  bool worktree_before_enable;  // B opens the agent before it turns sync on
  bool mistyped_home;           // B is A's own machine under a mistyped --home
};

class TwoMachinesApart : public testing::TestWithParam<ApartCase> {};

TEST_P(TwoMachinesApart, AnAgentMadeApartJoinsTheRemotesAndKeepsBothMachinesNotes) {
  const ApartCase& c = GetParam();
  const VeskUser a;
  const VeskUser b;
  start_on_a(a);
  const std::string home = c.mistyped_home ? (a.home() / ".zme").string() : b.data_home().string();
  const fs::path worktree = fs::path(home) / "psyches" / "tracked" / "agents" / "brisk";
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--home", home});
    return b.run(args);
  };
  const std::vector<std::string> enable = {"sync", "enable", "--remote", a.remote().string()};
  if (c.worktree_before_enable) {
    ASSERT_EQ(run({"worktree", "--agent", "brisk"}).code, 0);
    write_file(worktree / "notes.md", "b one\n");
    ASSERT_EQ(run({"commit", "--agent", "brisk", "notes.md"}).code, 0);
    ASSERT_EQ(run(enable).code, 0);
  } else {
    ASSERT_EQ(run(enable).code, 0);
    ASSERT_EQ(run({"worktree", "--agent", "brisk"}).code, 0);
    write_file(worktree / "notes.md", read_file(worktree / "notes.md") + "b one\n");
    ASSERT_EQ(run({"commit", "--agent", "brisk", "notes.md"}).code, 0);
  }
  const VeskRun synced = run({"sync", "now"});
  EXPECT_EQ(synced.code, 0) << synced.err;
  if (c.worktree_before_enable) {
    EXPECT_TRUE(has(synced.out, "joining two histories made apart")) << synced.out;
  }
  ASSERT_EQ(a.run({"sync", "now"}).code, 0);
  for (const fs::path& dir : {worktree, a.worktree("brisk")}) {
    EXPECT_EQ(read_file(dir / "notes.md"), "a one\na two\na three\nb one\n") << dir;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoMachinesApart,
                         testing::Values(ApartCase{"WorktreeThenEnable", true, false},
                                         ApartCase{"EnableThenWorktree", false, false},
                                         ApartCase{"MistypedHomeWorktreeThenEnable", true, true},
                                         ApartCase{"MistypedHomeEnableThenWorktree", false, true}),
                         [](const testing::TestParamInfo<ApartCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vesk::test
