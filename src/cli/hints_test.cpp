// Every hint the tool prints names a command that works in the state that printed it: each
// test brings a data home into a state, takes the quoted "vesk ..." commands out of what the
// tool said, and runs them there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/vesk_user.h"

namespace vesk::test {
namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The commands quoted in `text` ("vesk sync now --agent brisk"), as argument lists without
// the leading "vesk", in the order they appear.
std::vector<std::vector<std::string>> hinted_commands(const std::string& text) {
  std::vector<std::vector<std::string>> commands;
  const std::string opening = "\"vesk ";
  for (std::size_t at = text.find(opening); at != std::string::npos;
       at = text.find(opening, at + 1)) {
    const std::size_t end = text.find('"', at + 1);
    if (end == std::string::npos) break;
    std::istringstream words(text.substr(at + opening.size(), end - at - opening.size()));
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    commands.push_back(std::move(args));
  }
  return commands;
}

// Runs each hinted command in turn; each must succeed.
void run_hints(const VeskUser& user, const std::string& text,
               const std::vector<std::vector<std::string>>& expected) {
  const auto commands = hinted_commands(text);
  EXPECT_EQ(commands, expected) << text;
  for (const auto& args : commands) {
    const VeskRun run = user.run(args);
    EXPECT_EQ(run.code, 0) << "vesk " << args.front() << " (hinted in: " << text << ")\n"
                           << run.err;
  }
}

void commit_notes(const VeskUser& user, const std::string& id, const std::string& text) {
  ASSERT_EQ(user.run({"worktree", "--agent", id}).code, 0);
  write_file(user.worktree(id) / "notes.md", text);
  const VeskRun commit = user.run({"commit", "--agent", id, "notes.md"});
  ASSERT_EQ(commit.code, 0) << commit.err;
}

TEST(Hints, ACommitDuringTheBackOffNamesTheSyncThatRunsAtOnce) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  commit_notes(user, "brisk", "one\n");
  const fs::path moved = user.home() / "moved.git";
  fs::rename(user.remote(), moved);
  ASSERT_EQ(user.run({"sync", "now"}).code, 1);  // a failure starts the back-off

  write_file(user.worktree("brisk") / "notes.md", "two\n");
  const VeskRun waiting = user.run({"commit", "--agent", "brisk", "notes.md"});
  ASSERT_EQ(waiting.code, 0) << waiting.err;
  EXPECT_TRUE(has(waiting.out, "sync: not yet, waiting after a failed sync until ")) << waiting.out;
  EXPECT_FALSE(has(waiting.out, "--now")) << waiting.out;

  // The remote is back: the hinted command syncs without waiting.
  fs::rename(moved, user.remote());
  run_hints(user, waiting.out, {{"sync", "now", "--agent", "brisk"}});
  EXPECT_EQ(git_ok(user.remote(), {"show", "a-brisk:notes.md"}), "two");

  // The foreground pull has its own way past the wait.
  fs::rename(user.remote(), moved);
  ASSERT_EQ(user.run({"sync", "now"}).code, 1);
  fs::rename(moved, user.remote());
  const VeskRun pull = user.run({"sync-pull", "--agent", "brisk"});
  EXPECT_EQ(pull.code, 0);
  EXPECT_TRUE(has(pull.out, "; use --now to pull anyway.")) << pull.out;
  EXPECT_EQ(user.run({"sync-pull", "--agent", "brisk", "--now"}).code, 0);
}

TEST(Hints, ForgetWithSyncOffNamesTheCommandsThatPushFirst) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  commit_notes(user, "deep", "one\n");
  ASSERT_EQ(user.run({"sync", "disable"}).code, 0);
  write_file(user.worktree("deep") / "notes.md", "two\n");
  ASSERT_EQ(user.run({"commit", "--agent", "deep", "notes.md"}).code, 0);

  const VeskRun refused = user.run({"forget", "--agent", "deep"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(has(refused.err, "does not hold all of its commits")) << refused.err;
  run_hints(user, refused.err, {{"sync", "enable"}, {"sync", "now", "--agent", "deep"}});

  const VeskRun forgot = user.run({"forget", "--agent", "deep"});
  EXPECT_EQ(forgot.code, 0) << forgot.err;
  EXPECT_TRUE(has(forgot.out, "; the remote keeps a-deep")) << forgot.out;
}

TEST(Hints, ForgetSaysWhatTheRemoteHoldsAndWarnsBeforeDeletingABranchOthersUse) {
  const VeskUser laptop;
  const VeskUser desktop;
  for (const VeskUser* user : {&laptop, &desktop}) {
    ASSERT_EQ(user->run({"sync", "enable", "--remote", laptop.remote().string()}).code, 0);
  }
  // Never pushed anything: the remote holds no branch of it, and the line says so.
  ASSERT_EQ(laptop.run({"worktree", "--agent", "nope"}).code, 0);
  const VeskRun never = laptop.run({"forget", "--agent", "nope"});
  EXPECT_EQ(never.code, 0) << never.err;
  EXPECT_TRUE(has(never.out, "; the remote has no branch a-nope")) << never.out;
  EXPECT_FALSE(has(never.out, "keeps")) << never.out;

  commit_notes(laptop, "brisk", "one\n");
  ASSERT_EQ(desktop.run({"sync", "now", "--agent", "brisk"}).code, 0);
  const VeskRun deleted = laptop.run({"forget", "--agent", "brisk", "--delete-remote-branch"});
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_TRUE(has(deleted.out, "; deleted a-brisk on the remote")) << deleted.out;
  EXPECT_EQ(deleted.err,
            "WARNING: another machine that still has agent brisk pushes a-brisk again at its next "
            "sync; run \"vesk forget --agent brisk\" there too\n");
  // What the warning says: the desktop's next sync brings the branch back, and its forget
  // (the hinted command, run there) removes the agent for good.
  ASSERT_EQ(desktop.run({"sync", "now"}).code, 0);
  EXPECT_NE(git_ok(laptop.remote(), {"branch", "--list", "a-brisk"}), "");
  run_hints(desktop, deleted.err, {{"forget", "--agent", "brisk"}});
  EXPECT_FALSE(fs::exists(desktop.worktree("brisk")));
}

TEST(Hints, RemindLaterIsRefusedWhileSyncIsOnWithTheCommandThatTurnsItOff) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  const VeskRun refused = user.run({"sync", "remind-later", "--for", "1d"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "vesk: sync is on, so there is no choice to put off; \"vesk sync disable\" turns it "
            "off\n");
  run_hints(user, refused.err, {{"sync", "disable"}});
  EXPECT_EQ(user.run({"sync", "remind-later", "--for", "1d"}).code, 0);
}

TEST(Hints, AChoicePutOffIsRemindedOnceDueWithCommandsThatDecide) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.data_home() / "settings.json",
             R"({"sync":{"state":"remind-later","remind_after_ts":"2000-01-01T00:00:00Z"}})");
  write_file(user.worktree("brisk") / "notes.md", "one\n");
  const VeskRun commit = user.run({"commit", "--agent", "brisk", "notes.md"});
  ASSERT_EQ(commit.code, 0) << commit.err;
  EXPECT_EQ(commit.err,
            "reminder: sync is still off: the choice you put off is due; \"vesk sync enable "
            "--remote URL\" turns it on, \"vesk sync disable\" keeps it off\n");
  EXPECT_TRUE(has(user.run({"status"}).out, "the choice you put off is due")) << commit.err;
  // Both deciding commands work here; the placeholder is the user's URL.
  const auto hinted = hinted_commands(commit.err);
  ASSERT_EQ(hinted.size(), 2u);
  EXPECT_EQ(hinted[0], (std::vector<std::string>{"sync", "enable", "--remote", "URL"}));
  EXPECT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  run_hints(user, "\"vesk sync disable\"", {{"sync", "disable"}});
  // Once decided, no reminder.
  write_file(user.worktree("brisk") / "notes.md", "two\n");
  EXPECT_EQ(user.run({"commit", "--agent", "brisk", "notes.md"}).err, "");
}

TEST(Hints, ANearMissOfAKnownAgentIsQuestionedAndTheHintMakesItAnyway) {
  const VeskUser user;
  const VeskRun first = user.run({"worktree", "--agent", "brisk"});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string home = user.data_home().string();
  EXPECT_EQ(first.err, "new agent brisk in data home " + home +
                           " (from ZEM_HOME); it is the first agent there\n");

  // The near miss is apart only by case where the file system can hold both; where it cannot
  // (Windows'), such an id is refused outright (the next test), and a typo stands in.
  const bool folds = folds_case(user.home());
  const std::string near = folds ? "brsik" : "Brisk";
  const VeskRun typo = user.run({"worktree", "--agent", near});
  EXPECT_EQ(typo.code, 1);
  EXPECT_EQ(typo.out, "");
  EXPECT_EQ(typo.err, "vesk: no agent \"" + near + "\" in data home " + home +
                          " (from ZEM_HOME); did you mean \"brisk\"? \"vesk worktree --agent " +
                          near + " --new\" makes a new agent " + near + "\n");
  EXPECT_FALSE(fs::exists(user.worktree(near)));
  run_hints(user, typo.err, {{"worktree", "--agent", near, "--new"}});
  EXPECT_TRUE(fs::exists(user.worktree(near) / ".git"));

  // Known agents are not questioned again, and ids apart by more than a typo, or only by a
  // number, are made at once and announced with the agents already there.
  EXPECT_EQ(user.run({"worktree", "--agent", near}).err, "");
  const std::string before = folds ? "brisk, brsik" : "Brisk, brisk";
  for (const char* id : {"calm", "brisk2"}) {
    const VeskRun made = user.run({"worktree", "--agent", id});
    EXPECT_EQ(made.code, 0) << made.err;
    EXPECT_TRUE(has(made.err, std::string("new agent ") + id + " in data home " + home +
                                  " (from ZEM_HOME); the agents there before: " + before))
        << made.err;
  }
  EXPECT_EQ(user.run({"-q", "worktree", "--agent", "deep"}).err, "");
}

// Where the file system tells case apart, Brisk is an agent of its own beside brisk; where it
// does not, "agents/Brisk" would be brisk's worktree, so no command takes Brisk for brisk, and
// the refusal names the command that opens brisk.
TEST(Hints, AnIdApartFromAKnownAgentOnlyByCaseNeverOpensThatAgentsWorktree) {
  const VeskUser user;
  commit_notes(user, "brisk", "one\n");
  const std::string home = user.data_home().string();
  const std::string brisk_head = git_ok(user.worktree("brisk"), {"rev-parse", "HEAD"});
  const bool folds = folds_case(user.home());
  if (!folds) {
    const VeskRun made = user.run({"worktree", "--agent", "Brisk", "--new"});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(made.out, user.worktree("Brisk").string() + "\n");
    commit_notes(user, "Brisk", "other\n");
    EXPECT_EQ(git_ok(user.worktree("Brisk"), {"rev-parse", "--abbrev-ref", "HEAD"}), "a-Brisk");
  } else {
    const std::string refusal =
        "vesk: agent \"Brisk\" cannot be made in data home " + home +
        " (from ZEM_HOME): its file system does not tell case apart, and there \"Brisk\" is "
        "the worktree of agent \"brisk\"; \"vesk worktree --agent brisk\" opens brisk, and an "
        "id apart from it by more than case makes a new agent\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"worktree", "--agent", "Brisk"},
          {"worktree", "--agent", "Brisk", "--new"}}) {
      const VeskRun refused = user.run(args);
      EXPECT_EQ(refused.code, 1) << args.back();
      EXPECT_EQ(refused.out, "") << args.back();
      EXPECT_EQ(refused.err, refusal) << args.back();
    }
    run_hints(user, refusal, {{"worktree", "--agent", "brisk"}});
    write_file(user.worktree("brisk") / "notes.md", "two\n");
    const VeskRun commit = user.run({"commit", "--agent", "Brisk", "notes.md"});
    EXPECT_EQ(commit.code, 1);
    EXPECT_EQ(commit.err, "vesk: no agent \"Brisk\" in data home " + home +
                              " (from ZEM_HOME); known agents: brisk; did you mean \"brisk\"? "
                              "\"Brisk\" cannot be made beside it: the data home's file system "
                              "does not tell case apart\n");
  }
  // brisk's files and branch are as brisk left them.
  EXPECT_EQ(read_file(user.worktree("brisk") / "notes.md"), folds ? "two\n" : "one\n");
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"rev-parse", "--abbrev-ref", "HEAD"}), "a-brisk");
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"rev-parse", "HEAD"}), brisk_head);
}

TEST(Hints, AnUnknownAgentNamesTheCommandThatCreatesIt) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  // Far from any known id: the plain command creates it.
  const VeskRun calm = user.run({"log", "--agent", "calm"});
  EXPECT_EQ(calm.code, 1);
  run_hints(user, calm.err, {{"worktree", "--agent", "calm"}});
  // A near miss: the command that creates it anyway, since the plain one would question it.
  const VeskRun typo = user.run({"log", "--agent", "brsik"});
  EXPECT_EQ(typo.code, 1);
  EXPECT_TRUE(has(typo.err, "; did you mean \"brisk\"? ")) << typo.err;
  run_hints(user, typo.err, {{"worktree", "--agent", "brsik", "--new"}});
}

TEST(Hints, SyncDisableNamesTheEnableThatWorksAfterIt) {
  const VeskUser user;
  const VeskRun never_set_up = user.run({"sync", "disable"});
  EXPECT_EQ(never_set_up.out, "sync is off (\"vesk sync enable --remote URL\" turns it on)\n");
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  const VeskRun disabled = user.run({"sync", "disable"});
  run_hints(user, disabled.out, {{"sync", "enable"}});
}

// Runs vesk with this user's environment in `dir`.
VeskRun run_in(const VeskUser& user, const fs::path& dir, std::vector<std::string> args) {
  platform::ProcessCommand command = vesk_command(user.home());
  command.working_dir = dir;
  command.args = std::move(args);
  command.timeout = CLI_TIMEOUT;
  const auto run = platform::run_process(command);
  if (!run.ok()) {
    ADD_FAILURE() << run.error().describe();
    return {};
  }
  return {run.value().status.code.value_or(-1), run.value().out, run.value().err};
}

TEST(Hints, AFailureInsideAnotherHomesWorktreeNamesThatHome) {
  const VeskUser user;
  const VeskUser other;
  commit_notes(user, "brisk", "one\n");
  commit_notes(other, "brisk", "one\n");
  // The user edits the other home's file, and commits from there with their own home.
  write_file(other.worktree("brisk") / "notes.md", "two\n");
  const std::vector<std::string> args = {"commit", "--agent", "brisk", "notes.md"};
  const VeskRun unchanged = run_in(user, other.worktree("brisk"), args);
  EXPECT_EQ(unchanged.code, 1);
  const std::string there = other.data_home().string();
  EXPECT_EQ(unchanged.err,
            "vesk: nothing to commit: notes.md did not change; the current directory is inside "
            "data home " +
                there + ": use \"vesk --home " + there + " ...\" to work there\n");
  // The hinted command, with the command the user gave in place of "...", commits there.
  auto hinted = hinted_commands(unchanged.err);
  ASSERT_EQ(hinted.size(), 1u);
  ASSERT_EQ(hinted[0].back(), "...");
  hinted[0].pop_back();
  hinted[0].insert(hinted[0].end(), args.begin(), args.end());
  const VeskRun committed = run_in(user, other.worktree("brisk"), hinted[0]);
  EXPECT_EQ(committed.code, 0) << committed.err;
  EXPECT_EQ(git_ok(other.worktree("brisk"), {"status", "--porcelain"}), "");

  // The unknown-agent refusal names it once, at the end.
  const VeskRun unknown = run_in(user, other.worktree("brisk"), {"log", "--agent", "calm"});
  EXPECT_EQ(unknown.code, 1);
  const std::string hint = "the current directory is inside data home " + there;
  EXPECT_EQ(unknown.err.find(hint), unknown.err.rfind(hint)) << unknown.err;
  EXPECT_TRUE(has(unknown.err, hint)) << unknown.err;
}

}  // namespace
}  // namespace vesk::test
