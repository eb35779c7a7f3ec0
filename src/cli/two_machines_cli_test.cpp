// One agent on two machines, as users set it up: a second machine that opens the agent with
// `vesk worktree` brings it in from the remote, and an agent made apart on two machines (or in
// a mistyped data home) joins the other's on its first sync, keeping both machines' notes.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "support/test_support.h"
#include "support/vesk_user.h"

namespace vesk::test {
namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A: agent brisk with three lines of notes, synced to its remote.
void start_on_a(const VeskUser& a) {
  // A failed ASSERT leaves only this helper: the calling test is marked failed but still runs on.
  ASSERT_EQ(a.run({"sync", "enable", "--remote", a.remote().string()}).code, 0);
  ASSERT_EQ(a.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(a.worktree("brisk") / "notes.md", "a one\na two\na three\n");
  // With neither --background nor --hook the commit syncs before it returns, so the notes are on
  // the remote once this helper is done. That is why sync is enabled first.
  ASSERT_EQ(a.run({"commit", "--agent", "brisk", "notes.md"}).code, 0);
}

TEST(TwoMachinesCli, WorktreeOnASecondMachineBringsTheAgentInFromTheRemote) {
  const VeskUser a;
  const VeskUser b;
  start_on_a(a);
  // B has to know the remote before it opens the agent, or the worktree command would make a new
  // brisk of its own.
  ASSERT_EQ(b.run({"sync", "enable", "--remote", a.remote().string()}).code, 0);

  const VeskRun opened = b.run({"worktree", "--agent", "brisk"});

  EXPECT_EQ(opened.code, 0) << opened.err;
  // Standard output holds the path and nothing else, so a script can read it; what happened to the
  // agent is told on the error stream.
  EXPECT_EQ(opened.out, b.worktree("brisk").string() + "\n");
  EXPECT_TRUE(has(opened.err, "brought in brisk from the remote")) << opened.err;
  EXPECT_EQ(read_file(b.worktree("brisk") / "notes.md"), "a one\na two\na three\n");
  // Opening it again says nothing more.
  EXPECT_FALSE(has(b.run({"worktree", "--agent", "brisk"}).err, "brought in"));

  // B adds to the end of A's text, so the last check shows a plain round trip: B's commit syncs
  // itself, and A needs one sync to receive it.
  write_file(b.worktree("brisk") / "notes.md", "a one\na two\na three\nb four\n");
  ASSERT_EQ(b.run({"commit", "--agent", "brisk", "notes.md"}).code, 0);
  ASSERT_EQ(a.run({"sync", "now"}).code, 0);
  EXPECT_EQ(read_file(a.worktree("brisk") / "notes.md"), "a one\na two\na three\nb four\n");
}

TEST(TwoMachinesCli,
     WorktreeWithARemoteThatCannotBeAskedMakesTheAgentAndSaysTheRemoteWasNotChecked) {
  const VeskUser b;
  // Nothing creates gone.git, yet enabling must succeed, so it is the worktree command that finds
  // the remote out of reach.
  ASSERT_EQ(b.run({"sync", "enable", "--remote", (b.home() / "gone.git").string()}).code, 0);

  const VeskRun opened = b.run({"worktree", "--agent", "brisk"});

  // An unreachable remote costs a warning and not a failure: the path is still printed and the
  // exit code stays 0, so a user can start work offline.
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

// The case's name in test output, instead of its bytes.
void PrintTo(const ApartCase& c, std::ostream* os) { *os << c.name; }

// The fixture adds no state; it only lets the test below run once for each ApartCase.
class TwoMachinesApart : public testing::TestWithParam<ApartCase> {};

TEST_P(TwoMachinesApart, AnAgentMadeApartJoinsTheRemotesAndKeepsBothMachinesNotes) {
  const ApartCase& c = GetParam();
  const VeskUser a;
  const VeskUser b;
  start_on_a(a);
  // In the mistyped cases the second data home lies inside A's home directory but is still
  // separate from A's own, so the two share only the remote.
  const std::string home = c.mistyped_home ? (a.home() / ".zme").string() : b.data_home().string();
  // Built from `home` by hand, so that it follows the --home given to each command.
  const fs::path worktree = fs::path(home) / "psyches" / "tracked" / "agents" / "brisk";
  const auto run = [&](std::vector<std::string> args) {
    // --home is an option of the root command, so it goes in front of the command's name.
    args.insert(args.begin(), {"--home", home});
    return b.run(args);
  };
  const std::vector<std::string> enable = {"sync", "enable", "--remote", a.remote().string()};
  if (c.worktree_before_enable) {
    // In this order brisk is made and committed before any remote is known, so its history shares
    // no commit with A's. Enabling sync must still succeed; the sync below does the joining.
    ASSERT_EQ(run({"worktree", "--agent", "brisk"}).code, 0);
    write_file(worktree / "notes.md", "b one\n");
    ASSERT_EQ(run({"commit", "--agent", "brisk", "notes.md"}).code, 0);
    ASSERT_EQ(run(enable).code, 0);
  } else {
    ASSERT_EQ(run(enable).code, 0);
    ASSERT_EQ(run({"worktree", "--agent", "brisk"}).code, 0);
    // Here the worktree already holds A's three lines, brought in when it was opened. B's line is
    // added after them, since writing it alone would delete A's notes.
    write_file(worktree / "notes.md", read_file(worktree / "notes.md") + "b one\n");
    ASSERT_EQ(run({"commit", "--agent", "brisk", "notes.md"}).code, 0);
  }
  const VeskRun synced = run({"sync", "now"});
  EXPECT_EQ(synced.code, 0) << synced.err;
  // Only an agent made before sync was enabled has a second history to join, so the message is
  // expected in that order alone.
  if (c.worktree_before_enable) {
    EXPECT_TRUE(has(synced.out, "joining two histories made apart")) << synced.out;
  }
  ASSERT_EQ(a.run({"sync", "now"}).code, 0);
  // Both machines must end with the same bytes: each line once, with the remote's lines ahead of
  // B's, whichever order the case used.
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
                           // The suffix becomes part of the test's name, where GoogleTest takes
                           // only letters, digits and underscores, so the case names have no
                           // spaces or hyphens.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// A user on a machine of a given name: the commit stamp and the settle records carry it.
struct NamedMachine {
  // A reference, so the VeskUser must be declared before this machine and outlive it.
  const VeskUser& user;
  std::string name;
  VeskRun run(std::vector<std::string> args, std::optional<std::string> input = {}) const {
    // Setting the variable for each run lets one real computer play two machines with different
    // names.
    return user.run_with_env({{"COMPUTERNAME", name}}, std::move(args), std::move(input));
  }
};

TEST(TwoMachinesCli, ASettleMadeByTheHooksBackgroundPullShowsInStatusOnBothMachines) {
  const VeskUser a_user;
  const VeskUser b_user;
  const NamedMachine a{a_user, "desk"};
  const NamedMachine b{b_user, "laptop"};
  const std::string remote = a_user.remote().string();
  ASSERT_EQ(a.run({"sync", "enable", "--remote", remote}).code, 0);
  ASSERT_EQ(a.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(a_user.worktree("brisk") / "memory.xml", "<m>0</m>\n");
  ASSERT_EQ(a.run({"commit", "--agent", "brisk", "memory.xml"}).code, 0);
  ASSERT_EQ(b.run({"sync", "enable", "--remote", remote}).code, 0);
  // Opening brisk here gives B the same first version as A, so the two edits that follow start
  // from a shared commit.
  ASSERT_EQ(b.run({"worktree", "--agent", "brisk"}).code, 0);
  // B commits while its sync is off; A's change reaches the remote first.
  ASSERT_EQ(b.run({"sync", "disable"}).code, 0);
  // Both machines rewrite the file's only line, so the edits cannot be combined and one version
  // has to be chosen.
  write_file(b_user.worktree("brisk") / "memory.xml", "<m>laptop</m>\n");
  ASSERT_EQ(b.run({"commit", "--agent", "brisk", "memory.xml"}).code, 0);
  // No --remote is given this time: B goes on with the one it was given before sync was turned
  // off.
  ASSERT_EQ(b.run({"sync", "enable"}).code, 0);
  write_file(a_user.worktree("brisk") / "memory.xml", "<m>desk</m>\n");
  ASSERT_EQ(a.run({"commit", "--agent", "brisk", "memory.xml"}).code, 0);
  // Read now, while A's HEAD is still its own edit; A's later sync moves HEAD on. Both machines'
  // notices must name this commit as the place of the version not kept.
  const std::string desk_commit = git_ok(a_user.worktree("brisk"), {"rev-parse", "HEAD"});

  // The live agent ids tell the prompt hook which agents to pull.
  write_file(b_user.home() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":["brisk"]})");
  const VeskRun hook = b.run({"hook-prompt"}, R"({"hook_event_name":"UserPromptSubmit"})");
  ASSERT_EQ(hook.code, 0);
  // The pull runs detached: done once its line is in the sync log and the agent is free.
  const fs::path log = b_user.data_home() / "sync.log";
  // Waits at most 400 times 50 ms, about 20 seconds. Running out of time does not fail here; the
  // checks that follow do.
  for (int i = 0; i < 400 && !(fs::exists(log) && has(read_file(log), " brisk pull ")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(b_user.wait_for_background_pull("brisk"));

  const VeskRun at_b = b.run({"status"});
  EXPECT_TRUE(has(at_b.out, "brisk: memory.xml settled ")) << at_b.out;
  EXPECT_TRUE(
      has(at_b.out, "this machine's version was kept; the other is in " + desk_commit.substr(0, 7)))
      << at_b.out;
  // Sends B's settled version to the remote. A can learn of the settle only after this, so it must
  // come before A's sync.
  ASSERT_EQ(b.run({"sync", "now"}).code, 0);

  // The same settle seen from the other side: on A the incoming version replaced its own, so the
  // words change from "settled" to "replaced" and name the laptop.
  const VeskRun pulled = a.run({"sync", "now"});
  EXPECT_TRUE(has(pulled.out, "laptop kept its version of memory.xml; this machine's is in " +
                                  desk_commit.substr(0, 7)))
      << pulled.out;
  const VeskRun at_a = a.run({"status"});
  EXPECT_TRUE(has(at_a.out, "brisk: memory.xml replaced ")) << at_a.out;
  EXPECT_TRUE(
      has(at_a.out, "by laptop's version; this machine's is in " + desk_commit.substr(0, 7)))
      << at_a.out;
  const auto json = nlohmann::json::parse(a.run({"status", "--json"}).out);
  const auto& settled = json["agents"][0]["settled"];
  // Asserted before the entry is read, since settled[0] needs an element to exist.
  ASSERT_EQ(settled.size(), 1u) << json.dump();
  EXPECT_EQ(settled[0]["kept"], "other-machine");
  EXPECT_EQ(settled[0]["machine"], "laptop");
  // The JSON carries the full commit id, where the text for people shows its first seven
  // characters.
  EXPECT_EQ(settled[0]["other_version"], desk_commit);

  // Committing the file again is acting on it: the notice goes.
  write_file(a_user.worktree("brisk") / "memory.xml", "<m>both</m>\n");
  // The new commit has A's latest version as its parent, so it answers the settle and status has
  // nothing left to report.
  ASSERT_EQ(a.run({"commit", "--agent", "brisk", "memory.xml"}).code, 0);
  EXPECT_FALSE(has(a.run({"status"}).out, "memory.xml replaced")) << a.run({"status"}).out;
}

TEST(TwoMachinesCli, PullsHeldBackOnTwoAgentsShowPerAgentUntilEachGoesThrough) {
  const VeskUser a;
  const VeskUser b;
  ASSERT_EQ(a.run({"sync", "enable", "--remote", a.remote().string()}).code, 0);
  ASSERT_EQ(b.run({"sync", "enable", "--remote", a.remote().string()}).code, 0);
  for (const char* id : {"brisk", "calm"}) {
    ASSERT_EQ(a.run({"worktree", "--agent", id}).code, 0);
    write_file(a.worktree(id) / "notes.md", "one\n");
    ASSERT_EQ(a.run({"commit", "--agent", id, "notes.md"}).code, 0);
    // B opens the agent between A's two commits, so it holds "one" and is a commit behind. Its
    // uncommitted edit then touches the same file as the waiting change, which holds the pull
    // back.
    ASSERT_EQ(b.run({"worktree", "--agent", id}).code, 0);
    write_file(a.worktree(id) / "notes.md", "one\ntwo from a\n");
    ASSERT_EQ(a.run({"commit", "--agent", id, "notes.md"}).code, 0);
    write_file(b.worktree(id) / "notes.md", "one\nb, not committed\n");
  }
  // A held-back pull makes the whole sync exit with 1, but the first agent's trouble must not keep
  // the second from being tried: status names both.
  EXPECT_EQ(b.run({"sync", "now"}).code, 1);

  const VeskRun held = b.run({"status"});
  for (const char* id : {"brisk", "calm"}) {
    EXPECT_TRUE(has(held.out, std::string(id) + ": pull held back ")) << held.out;
  }
  EXPECT_TRUE(has(held.out, "uncommitted edits to notes.md; commit them and sync again"));
  // This commit removes what held brisk back, and its own sync then pulls and clears the notice.
  // It touches brisk only, so calm's notice has to stay.
  ASSERT_EQ(b.run({"commit", "--agent", "brisk", "notes.md"}).code, 0);
  const VeskRun after = b.run({"status"});
  EXPECT_FALSE(has(after.out, "brisk: pull held back")) << after.out;
  EXPECT_TRUE(has(after.out, "calm: pull held back")) << after.out;
  // The pulled line comes before B's, as B's commit is placed on top of A's. The words "not
  // committed" are just file text; by now the line is committed.
  EXPECT_EQ(read_file(b.worktree("brisk") / "notes.md"), "one\ntwo from a\nb, not committed\n");
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

TEST(BackgroundPullCli, PromptsWhileABackgroundPullRunsStartNoOtherAndItTakesTheirAgents) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  for (const char* id : {"brisk", "calm"}) ASSERT_EQ(user.run({"worktree", "--agent", id}).code, 0);
  write_file(user.home() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":["brisk","calm"]})");
  const fs::path log = user.data_home() / "sync.log";
  const auto pulls_logged = [&] { return fs::exists(log) ? read_file(log) : std::string(); };
  {
    // A background pull is running: it holds the data home's background-pull lock.
    auto running =
        platform::FileLock::try_acquire(user.data_home() / "locks" / "background-pull.lock");
    // Two things can go wrong: the attempt itself may fail, or it may work and find the lock
    // already held, which gives an empty value. The lock is held until this block ends, so a pull
    // can take it afterwards.
    ASSERT_TRUE(running.ok() && running.value().has_value());
    // Each prompt must return cleanly and silently while the lock is held, leaving its agents in
    // the queue instead of starting a pull.
    for (int prompt = 0; prompt < 3; ++prompt) {
      const VeskRun hook = user.run({"hook-prompt"}, R"({"hook_event_name":"UserPromptSubmit"})");
      EXPECT_EQ(hook.code, 0);
      EXPECT_EQ(hook.err, "");
    }
    // Three prompts with two live agents give six lines. Repeats are kept when ids are queued; it
    // is the pull that reduces them.
    EXPECT_EQ(read_file(user.data_home() / "sync-state" / "pull-queue"),
              "brisk\ncalm\nbrisk\ncalm\nbrisk\ncalm\n");
  }
  // The running pull's next round, here a pull started by hand, takes them once each.
  EXPECT_EQ(user.run({"sync-pull-many"}).code, 0);
  // The pull by hand was given no agent ids, so these log lines show that it took both from the
  // queue.
  const std::string logged = pulls_logged();
  EXPECT_TRUE(has(logged, " brisk pull ")) << logged;
  EXPECT_TRUE(has(logged, " calm pull ")) << logged;
  // The queue file is gone once its ids are taken, so a later pull does not repeat them.
  EXPECT_FALSE(fs::exists(user.data_home() / "sync-state" / "pull-queue"));
}

}  // namespace
}  // namespace vesk::test
