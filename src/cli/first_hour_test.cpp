// End-to-end tests of what a new user meets first: only `vesk worktree` makes agents,
// messages that name the data home, read-only commands that create nothing, remote URLs as
// they are meant, the default commit subject, and `vesk forget`.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/time_limit_factor.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "support/stand_in_program.h"
#include "support/test_support.h"
#include "support/vesk_user.h"
#include "vesk/sync_limits.h"

namespace vesk::test {
namespace {

// Runs the command-line program as a made-up user and checks what that user sees: exit codes, the
// words on stdout and stderr, and the files and branches left behind. Tests build their own
// VeskUser, so the agents, data home and remote of one test do not leak into the next. Setup steps
// use ASSERT, because the checks after them mean nothing if the setup failed. Where a run needs
// its own working directory or another shell, the test builds a ProcessCommand and hands it to
// run_process itself. Exit code 1 stands for a refused request and 2 for a mistyped command line.
std::string text_of(const fs::path& path) { return path.string(); }

// Plain case-sensitive search, for messages whose surrounding text is not under test; an empty
// part would match any text.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(FirstHour, EveryCommandButWorktreeRefusesAnUnknownAgentAndNamesTheDataHome) {
  const VeskUser user;
  // One real agent has to exist, or the refusals below would have no known agent to list.
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  // The remote gives the sync commands somewhere to look, and lets the last check prove that no
  // branch was pushed there.
  ASSERT_EQ(user.run({"sync", "enable", "--remote", text_of(user.remote())}).code, 0);
  const std::vector<std::vector<std::string>> cases = {
      {"commit", "--agent", "typoo", "-m", "x", "notes.md"},
      {"log", "--agent", "typoo"},
      {"sync-pull", "--agent", "typoo"},
      {"sync", "now", "--agent", "typoo"},
      {"forget", "--agent", "typoo"},
  };
  for (const auto& args : cases) {
    const VeskRun run = user.run(args);
    EXPECT_EQ(run.code, 1) << args.front();
    // The refusal goes to stderr alone, so a script that captures stdout gets nothing it could
    // take for an answer.
    EXPECT_EQ(run.out, "") << args.front();
    EXPECT_TRUE(has(run.err, "vesk: no agent \"typoo\" in data home " + text_of(user.data_home()) +
                                 " (from ZEM_HOME)"))
        << run.err;
    EXPECT_TRUE(has(run.err, "known agents: brisk")) << run.err;
    EXPECT_TRUE(has(run.err, "\"vesk worktree --agent typoo\" creates it")) << run.err;
  }
  // A mistyped id must leave no trace: no worktree here and no branch on the remote, where an
  // agent's branch is called "a-" plus its id.
  EXPECT_FALSE(fs::exists(user.worktree("typoo")));
  // git branch --list succeeds and prints nothing when no branch matches, so empty output means
  // the branch is absent.
  EXPECT_EQ(git_ok(user.remote(), {"branch", "--list", "a-typoo"}), "");
}

TEST(FirstHour, TheBackgroundPullsSkipUnknownAgentsAndExitZero) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", text_of(user.remote())}).code, 0);
  // Unlike sync-pull, which exits 1 for an unknown agent, this one reports the agent on stderr and
  // still succeeds.
  const VeskRun async = user.run({"sync-pull-async", "--agent", "nosuch"});
  EXPECT_EQ(async.code, 0);
  EXPECT_TRUE(has(async.err, "no agent \"nosuch\"")) << async.err;
  // The "--" ends the options, so what follows is read as agent ids even if an id began with a
  // dash.
  const VeskRun many = user.run({"sync-pull-many", "--", "nosuch"});
  EXPECT_EQ(many.code, 0);
  EXPECT_FALSE(fs::exists(user.worktree("nosuch")));
}

TEST(FirstHour, SyncNowBringsInAnAgentThatOnlyTheRemoteHas) {
  // The two users play two machines; b is later pointed at a's remote and not at its own, which is
  // how they come to share agents.
  const VeskUser a;
  const VeskUser b;
  ASSERT_EQ(a.run({"sync", "enable", "--remote", text_of(a.remote())}).code, 0);
  ASSERT_EQ(a.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(a.worktree("brisk") / "notes.md", "first notes\n");
  // This commit must reach the remote before b looks there; sync was enabled above, so committing
  // also pushes.
  ASSERT_EQ(a.run({"commit", "--agent", "brisk", "notes.md"}).code, 0);

  ASSERT_EQ(b.run({"sync", "enable", "--remote", text_of(a.remote())}).code, 0);
  const VeskRun joined = b.run({"sync", "now", "--agent", "brisk"});
  EXPECT_EQ(joined.code, 0) << joined.err;
  EXPECT_TRUE(has(joined.err, "brisk: not on this machine yet; bringing it in")) << joined.err;
  // The content, and not just the directory, proves that the agent's branch was fetched and
  // checked out.
  EXPECT_EQ(read_file(b.worktree("brisk") / "notes.md"), "first notes\n");

  // The agent calm is neither on this machine nor on the remote, so there is nothing to bring in,
  // and no empty worktree may be left behind.
  const VeskRun missing = b.run({"sync", "now", "--agent", "calm"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(has(missing.err, "the remote has no branch a-calm either")) << missing.err;
  EXPECT_FALSE(fs::exists(b.worktree("calm")));
}

TEST(FirstHour, ACommitWithoutAMessageIsNamedAfterItsFilesAndShowsInTheLog) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "notes\n");
  const VeskRun commit = user.run({"commit", "--agent", "brisk", "notes.md"});
  ASSERT_EQ(commit.code, 0) << commit.err;
  // The format %s prints the subject line alone, so a generated body would not disturb this
  // comparison.
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"log", "-1", "--format=%s"}), "update notes.md");
  const VeskRun log = user.run({"log", "--agent", "brisk", "--json"});
  ASSERT_EQ(log.code, 0) << log.err;
  // The log's first entry must be the commit just made, with the same subject git reports.
  EXPECT_EQ(nlohmann::json::parse(log.out)["commits"][0]["subject"], "update notes.md");
}

TEST(FirstHour, ACommitOfAFileOutsideTheWorktreeIsRefusedWithTheWorktreePath) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  // The file really exists, so the refusal below is about where it lies and not about a missing
  // file.
  write_file(user.home() / "elsewhere.md", "x\n");
  // Tries an absolute path and a relative one that climbs out. From psyches/tracked/agents/brisk
  // under the data home, five steps up pass agents, tracked, psyches and the data home and end in
  // the directory that holds it.
  for (const std::string& file :
       {text_of(user.home() / "elsewhere.md"), std::string("../../../../../elsewhere.md")}) {
    const VeskRun run = user.run({"commit", "--agent", "brisk", "-m", "x", file});
    EXPECT_EQ(run.code, 1) << file;
    // The message quotes the path as it was typed, not as it was resolved, and gives the worktree
    // path so the user knows where to write instead.
    EXPECT_EQ(run.err, "vesk: \"" + file + "\" is outside the worktree of agent brisk (" +
                           text_of(user.worktree("brisk")) +
                           "); write the file there and name it relative to that directory\n");
  }
}

TEST(FirstHour, ACommitOfAFileThatIsNotInTheWorktreeIsRefusedWithTheWorktreePath) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  // Written in the project instead of the worktree: git's pathspec words would not say where.
  write_file(user.project() / "notes.md", "x\n");
  const VeskRun run = user.run({"commit", "--agent", "brisk", "notes.md"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  // Compared whole, so that no text from git can be added to it unnoticed.
  EXPECT_EQ(run.err, "vesk: \"notes.md\" is not in the worktree of agent brisk (" +
                         text_of(user.worktree("brisk")) +
                         "); write the file there and name it relative to that directory\n");

  // A tracked file that is gone is a deletion to commit, not a mistake.
  write_file(user.worktree("brisk") / "notes.md", "x\n");
  // This commit makes the file tracked; without it, the removal below would look the same as the
  // refused case above.
  ASSERT_EQ(user.run({"commit", "--agent", "brisk", "notes.md"}).code, 0);
  fs::remove(user.worktree("brisk") / "notes.md");
  const VeskRun removed = user.run({"commit", "--agent", "brisk", "-m", "drop", "notes.md"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  // ls-files lists what the index holds, so empty output shows that the deletion was recorded.
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"ls-files", "notes.md"}), "");
}

TEST(FirstHour, ReadOnlyCommandsCreateNoDataHome) {
  const VeskUser user;
  // Both the text and the JSON forms are tried, since either could touch the disk on its own path
  // through the program.
  const std::vector<std::vector<std::string>> cases = {
      {"status"},         {"status", "--json"},
      {"sync", "status"}, {"sync", "status", "--json"},
      {"log", "--sync"},  {"home"},
      {"doctor"},
  };
  for (const auto& args : cases) {
    const VeskRun run = user.run(args);
    EXPECT_EQ(run.code, 0) << args.front() << run.err;
    // Checked after each command and not once at the end, so a failure points at the command that
    // made the directory.
    EXPECT_FALSE(fs::exists(user.data_home())) << args.front();
  }
  // Asking for one agent's log fails, as there are no agents yet, but even the failing lookup must
  // not create the data home it searched.
  const VeskRun log = user.run({"log", "--agent", "brisk"});
  EXPECT_EQ(log.code, 1);
  EXPECT_TRUE(has(log.err, "(from ZEM_HOME, does not exist yet)")) << log.err;
  EXPECT_FALSE(fs::exists(user.data_home()));
  // Nor does the migration, which finds nothing to move where there is no home.
  const VeskRun migrate = user.run({"migrate"});
  EXPECT_EQ(migrate.code, 0) << migrate.err;
  // The message also says that the home does not exist, so that "moved no agents" is not read as a
  // home that was looked through and found empty.
  EXPECT_EQ(migrate.out, "moved no agents: data home " + text_of(user.data_home()) +
                             " (from ZEM_HOME, does not exist yet) has no old flat layout\n");
  EXPECT_FALSE(fs::exists(user.data_home()));
}

TEST(FirstHour, StatusNamesItsDataHomeAndWhereItCameFrom) {
  const VeskUser user;
  const fs::path other = user.home() / "other";
  // The agent goes into the directory named by --home, which leaves the home from ZEM_HOME
  // uncreated; the JSON check at the end relies on that.
  ASSERT_EQ(user.run({"--home", text_of(other), "worktree", "--agent", "brisk"}).code, 0);
  const VeskRun text = user.run({"--home", text_of(other), "status"});
  // Compares the first line only. If there were no line end, find would return npos and substr
  // would take the whole text, so the comparison still holds.
  EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
            "Data home: " + text_of(other) + " (from --home)");
  // Without --home the program falls back to ZEM_HOME, and status reports that home as not
  // existing instead of creating it.
  const VeskRun json = user.run({"status", "--json"});
  const auto parsed = nlohmann::json::parse(json.out);
  EXPECT_EQ(parsed["version"], 1);
  EXPECT_EQ(parsed["data_home"]["path"], text_of(user.data_home()));
  EXPECT_EQ(parsed["data_home"]["source"], "ZEM_HOME");
  EXPECT_EQ(parsed["data_home"]["exists"], false);
}

TEST(FirstHour, AnUnknownAgentInsideAnotherDataHomesWorktreeSaysWhichHome) {
  const VeskUser user;
  const fs::path other = user.home() / "other";
  ASSERT_EQ(user.run({"--home", text_of(other), "worktree", "--agent", "brisk"}).code, 0);
  // The command is built by hand because it has to start in a chosen directory while its data home
  // still comes from the user's environment.
  platform::ProcessCommand command = vesk_command(user.home());
  command.args = {"commit", "--agent", "brisk", "notes.md"};
  // Agent worktrees lie at psyches/tracked/agents/ID under a data home; this is the one made in
  // the other home, so the current directory and the selected home disagree.
  command.working_dir = other / "psyches" / "tracked" / "agents" / "brisk";
  command.timeout = CLI_TIMEOUT;
  const auto run = platform::run_process(command);
  // ok() tells only that the process could be run; the program's own exit code is checked
  // separately below.
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.value().status.code, 1);
  EXPECT_TRUE(has(run.value().err, "the current directory is inside data home " + text_of(other)))
      << run.value().err;
}

TEST(FirstHour, ADataHomeThatIsAFileIsNamedWithItsSource) {
  const VeskUser user;
  // A plain file takes the place of the directory, so the home exists but nothing can be created
  // inside it.
  write_file(user.home() / "afile", "x");
  const VeskRun run =
      user.run({"--home", text_of(user.home() / "afile"), "worktree", "--agent", "brisk"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "vesk: data home " + text_of(user.home() / "afile") +
                         " (from --home) is not a directory\n");
}

TEST(FirstHour, RemoteUrlsAreStoredAbsoluteCheckedAndReused) {
  const VeskUser user;
  // A relative local path, from the directory that holds it.
  platform::ProcessCommand command = vesk_command(user.home());
  command.args = {"sync", "enable", "--remote", "remote.git"};
  // The relative URL has to be resolved against this directory. Later runs may start elsewhere,
  // where "remote.git" would mean another place, so the absolute path is what must be stored.
  command.working_dir = user.home();
  command.timeout = CLI_TIMEOUT;
  const auto relative = platform::run_process(command);
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(relative.value().status.code, 0) << relative.value().err;
  EXPECT_EQ(relative.value().err, "");  // the remote answers
  const VeskRun json = user.run({"sync", "status", "--json"});
  const auto stored = nlohmann::json::parse(json.out);
  // This JSON has its own version number, separate from the version 1 of plain status; the two can
  // change independently.
  EXPECT_EQ(stored["version"], 2);
  EXPECT_EQ(stored["sync"]["remote_url"], text_of(user.remote()));

  // Off and on again without a URL: the stored one.
  ASSERT_EQ(user.run({"sync", "disable"}).code, 0);
  // Disabling must keep the stored URL, or this call would end in the usage error for a missing
  // --remote.
  const VeskRun again = user.run({"sync", "enable"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "sync enabled with remote " + text_of(user.remote()) + "\n");

  // A remote that is not there yet: enabled, with a warning.
  const VeskRun missing =
      user.run({"sync", "enable", "--remote", text_of(user.home() / "nowhere.git")});
  EXPECT_EQ(missing.code, 0);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with the warning.
  EXPECT_EQ(missing.err.rfind("WARNING: the remote does not answer: ", 0), 0u) << missing.err;
}

TEST(FirstHour, EnableGivesUpOnARemoteThatHangsAtTheListingsLimitAndWarns) {
  const VeskUser user;
  // Takes git's place for this test: a call containing ls-remote sleeps, and any other call goes
  // on to the real git. Only the remote listing hangs, so the time measured below is the wait for
  // that one step.
  const StandInProgram hung_listing("git", {"if-call-has", " ls-remote ", "sleep", "600000",
                                            "end-if", "run", FakeGit::real_git()});
  // The steady clock is used because a change of the system time during the run would falsify a
  // wall-clock measurement.
  const auto started = std::chrono::steady_clock::now();
  const VeskRun enable = user.run({"sync", "enable", "--remote", text_of(user.remote())});
  const auto took = std::chrono::steady_clock::now() - started;
  // A hanging remote is treated like one that does not exist: sync is enabled all the same, with a
  // warning.
  EXPECT_EQ(enable.code, 0) << enable.err;
  EXPECT_EQ(enable.err.rfind("WARNING: the remote does not answer: ", 0), 0u) << enable.err;
  // One listing of SYNC_QUICK_TIMEOUT, never one of half a minute (times the factor of a slow
  // system).
  EXPECT_LT(took, scaled_time_limit(3 * SYNC_QUICK_TIMEOUT));
}

TEST(FirstHour, UsageErrorsSayWhatIsWrongInTheToolsOwnWords) {
  const VeskUser user;
  // A command line and the first line of stderr it must produce.
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // The bare "sync enable" case depends on no remote being stored, so no case here may enable sync
  // successfully. The -n case shows that a short option is reported under its long name,
  // --max-count.
  const std::vector<Case> cases = {
      {{"sync", "enable", "/srv/r.git"},
       "vesk: unexpected argument \"/srv/r.git\"; did you mean \"--remote /srv/r.git\"?"},
      {{"sync", "enable", "--remote", "  "}, "vesk: --remote: remote URL must not be blank"},
      {{"sync", "enable"}, "vesk: \"sync enable\" needs --remote URL: no remote is stored yet"},
      {{"sync", "remind-later", "--for", "soon"},
       "vesk: --for: \"soon\" is not a duration like 30m, 2h or 1d"},
      {{"log", "--agent", "brisk", "-n", "0"},
       "vesk: --max-count: \"0\" is not a positive whole number"},
      {{"commit", "--agent", "brisk"}, "vesk: \"commit\" needs FILE"},
      {{"worktree"}, "vesk: \"worktree\" needs --agent ID"},
      {{"stauts"}, "vesk: unknown command \"stauts\"; did you mean \"status\"?"},
  };
  for (const Case& c : cases) {
    const VeskRun run = user.run(c.args);
    // Code 2 keeps a mistyped command line apart from a valid request that was refused, which
    // gives 1.
    EXPECT_EQ(run.code, 2) << c.first_line;
    // Further help may follow on later lines, so only the first is compared.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.first_line);
    // Fragments of the argument parser's own wording. They are searched for in the whole of
    // stderr, since they could also show up below the first line.
    for (const char* leftover : {":DURATION", "POSITIVE", "Value ", " is required", "REQUIRED"}) {
      EXPECT_FALSE(has(run.err, leftover)) << run.err;
    }
  }
}

TEST(FirstHour, HelpListsCommandsByTaskWithThePlumbingLastAndAnExampleEach) {
  const VeskUser user;
  const VeskRun help = user.run({"--help"});
  ASSERT_EQ(help.code, 0);
  const std::vector<std::string> headings = {
      "Work with an agent:", "See how things stand:", "Sync with a remote:", "Help:",
      "Plumbing (run by hooks and scripts):"};
  // Where the last heading was found. The next search starts there, so a heading that is present
  // but out of order is not found and the test fails.
  std::size_t at = 0;
  for (const std::string& heading : headings) {
    const std::size_t found = help.out.find(heading, at);
    ASSERT_NE(found, std::string::npos) << heading << "\n" << help.out;
    at = found;
  }
  EXPECT_GT(help.out.find("sync-pull-async"), help.out.find("Plumbing"));
  for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
           {"worktree"}, {"commit"}, {"forget"}, {"sync", "now"}, {"status"}, {"hook-prompt"}}) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    const VeskRun run = user.run(args);
    const std::size_t example = run.out.find("Example:\n  ");
    ASSERT_NE(example, std::string::npos) << run.out;
    // Searches from the example onwards, so that a usage line above it cannot satisfy the check.
    // For a two-word command such as "sync now" only "vesk sync" is looked for.
    EXPECT_TRUE(has(run.out.substr(example), "vesk " + command.front())) << run.out;
  }
}

TEST(FirstHour, NoCommandsHelpShowsTheParsersOwnNotes) {
  const VeskUser user;
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"worktree"},
                                             {"commit"},
                                             {"log"},
                                             {"forget"},
                                             {"status"},
                                             {"doctor"},
                                             {"home"},
                                             {"migrate"},
                                             {"sync", "status"},
                                             {"sync", "enable"},
                                             {"sync", "disable"},
                                             {"sync", "remind-later"},
                                             {"sync", "now"},
                                             {"sync-pull"},
                                             {"sync-pull-async"},
                                             {"hook-prompt"}}) {
    // Goes through "vesk help COMMAND", the other way to reach the help text; for sync now the
    // arguments become help, sync, now.
    std::vector<std::string> args = {"help"};
    args.insert(args.end(), command.begin(), command.end());
    const VeskRun run = user.run(args);
    EXPECT_EQ(run.code, 0) << run.err;
    // The search is case-sensitive, so the program's own lower-case "required" passes while the
    // parser's "REQUIRED" does not.
    for (const char* leftover :
         {"Needs:", "Excludes:", "REQUIRED", ":DURATION", "POSITIVE", "Env:"}) {
      EXPECT_FALSE(has(run.out, leftover)) << run.out;
    }
  }
  // The match includes the padding between option and description, so a changed column width fails
  // here as well as changed words.
  EXPECT_TRUE(
      has(user.run({"help", "log"}).out,
          "--machine NAME                  With --agent: only commits made on this machine"));
  EXPECT_TRUE(
      has(user.run({"help", "worktree"}).out,
          "--agent ID                      Agent id (letters, digits, '_' and '-'); required"));
}

TEST(FirstHour, CompletionOffersAgentsCommandsDurationsAndWorktreeFiles) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "calm"}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "x\n");
  // Asks the program itself for the candidates that follow the words typed so far. The list is
  // taken by value because the subcommand is inserted in front of it.
  const auto words = [&](std::vector<std::string> typed) {
    typed.insert(typed.begin(), "completion-words");
    return user.run(typed).out;
  };
  // The last word is an option still waiting for its value, so only agent ids are offered.
  EXPECT_EQ(words({"commit", "--agent"}), "brisk\ncalm\n");
  EXPECT_EQ(words({"sync", "remind-later", "--for"}), "30m\n1h\n2h\n4h\n1d\n2d\n7d\n");
  EXPECT_TRUE(has(words({"help"}), "status\n"));
  EXPECT_FALSE(has(words({"help"}), "--help"));
  EXPECT_EQ(words({"help", "sync"}), "status\nenable\ndisable\nremind-later\nhook-commits\nnow\n");
  EXPECT_EQ(words({"sync", "hook-commits"}), "--help\nbackground\ninline\n");
  // Once the mode is given, background and inline are no longer offered; compare the line before.
  EXPECT_EQ(words({"sync", "hook-commits", "inline"}), "--help\n");
  const std::string files = words({"commit", "--agent", "brisk"});
  EXPECT_TRUE(has(files, "notes.md\n")) << files;
  // Accepts a worktree without info.json, but if the file is there it has to be offered.
  EXPECT_TRUE(has(files, "info.json\n") || !fs::exists(user.worktree("brisk") / "info.json"));
  // The search is for a part of a name, so it rules out a name like .gitignore along with git's
  // own .git entry.
  EXPECT_FALSE(has(files, ".git")) << files;
  // Here the answer is a marker and not a list of candidate names.
  EXPECT_EQ(words({"--home"}), "@directories\n");
}

// Runs the completion script in bash as this user, for the words typed so far; the last is
// the word being completed. The candidates, one a line.
std::string complete_as(const VeskUser& user, const std::vector<std::string>& words) {
  // Imitates what bash sets up before calling a completion function. For the words -q and sta it
  // writes COMP_WORDS=(vesk '-q' 'sta') and COMP_CWORD=2; as vesk holds index 0, the number of
  // words is also the index of the last one.
  std::string script =
      "source '" + std::string(source_dir()) + "/completions/vesk.bash'\nCOMP_WORDS=(vesk";
  // The single quotes keep empty words and words with spaces whole; a word that itself contains a
  // single quote would end the quoting early, so callers must not pass one.
  for (const std::string& word : words) script += " '" + word + "'";
  // Quoting the array keeps a name with spaces on one line. With no candidates printf still
  // applies its format once, so a lone line end means an empty list.
  script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
            "\n_vesk\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  platform::ProcessCommand command = vesk_command(user.home(), "bash");
  command.args = {"-c", script};
  command.working_dir = user.project();
  // The directory of the program under test comes first, so the script finds this build before any
  // vesk installed on the system; the other two directories supply the usual tools.
  command.env_set.emplace_back("PATH",
                               fs::path(cli_exe_path()).parent_path().string() + ":/usr/bin:/bin");
  command.timeout = CLI_TIMEOUT;
  const auto run = platform::run_process(command);
  // ADD_FAILURE is used because ASSERT macros need a function that returns void. The order of the
  // test matters: value() is read only after ok() has been checked.
  if (!run.ok() || !run.value().status.success()) {
    ADD_FAILURE() << (run.ok() ? run.value().err : run.error().describe());
    // An empty string differs from the single line end of an empty candidate list, so a failed run
    // cannot pass for a case that expects no candidates.
    return {};
  }
  return run.value().out;
}

TEST(FirstHour, CompletionAfterGlobalOptionsOffersEachOptionOnceAndKeepsNamesWhole) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so nothing below it runs on Windows.
  GTEST_SKIP() << "the completion script is for bash, which Windows does not have";
#endif
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  // The space in the name checks that it comes back as one candidate and is not split into two.
  write_file(user.worktree("brisk") / "my notes.md", "x\n");
  write_file(user.worktree("brisk") / "todo.md", "x\n");
  struct Case {
    std::vector<std::string> words;
    std::string candidates;
  };
  // The cases show that global options and their values are skipped when looking for the command:
  // after -q --home /tmp, "ho" still completes command names. An option already given is dropped
  // even if typed in its short form, so -m removes --message from the list.
  const std::vector<Case> cases = {
      {{"-q", "sta"}, "status\n"},
      {{"--quiet", "sync", "st"}, "status\n"},
      {{"-q", "--home", "/tmp", "ho"}, "home\nhook-prompt\n"},
      {{"status", "-q", "--"}, "--help\n--json\n"},
      {{"status", "--json", "--"}, "--help\n"},
      {{"commit", "--agent", "brisk", "--"}, "--help\n--message\n--background\n--inline\n--hook\n"},
      {{"commit", "--agent=brisk", "-m", "x", "--"}, "--help\n--background\n--inline\n--hook\n"},
      // --background and --inline exclude each other.
      {{"commit", "--background", "--agent", "brisk", "--"}, "--help\n--message\n--hook\n"},
      {{"commit", "--hook", "--inline", "--agent", "brisk", "--"}, "--help\n--message\n"},
      {{"commit", "--agent", "brisk", "my"}, "my notes.md\n"},
      {{"-q", "commit", "--agent", "br"}, "brisk\n"},
      {{"status", "--home", "/nonexistent-dir-"}, "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(complete_as(user, c.words), c.candidates) << c.words.back();
  }
  // An empty last word stands for pressing Tab after a space, which asks for everything that may
  // follow.
  const std::string after_quiet = complete_as(user, {"-q", ""});
  // The line ends on both sides make this a match of the whole line, so a longer word containing
  // "status" does not count.
  EXPECT_TRUE(has(after_quiet, "\nstatus\n")) << after_quiet;
  // The long name must disappear too, since -q and --quiet are the same option.
  EXPECT_FALSE(has(after_quiet, "--quiet")) << after_quiet;
}

TEST(FirstHour, ForgetRemovesAnAgentOnlyOnceItsWorkIsPushed) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", text_of(user.remote())}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "notes\n");

  // The file is written but not committed, so removing the worktree would lose it; the refusal has
  // to name it and leave it in place.
  const VeskRun dirty = user.run({"forget", "--agent", "brisk"});
  EXPECT_EQ(dirty.code, 1);
  EXPECT_TRUE(
      has(dirty.err, "uncommitted files in " + text_of(user.worktree("brisk")) + ": notes.md"))
      << dirty.err;
  EXPECT_TRUE(fs::exists(user.worktree("brisk") / "notes.md"));

  ASSERT_EQ(user.run({"commit", "--agent", "brisk", "notes.md"}).code, 0);  // pushed at once
  const VeskRun forgot = user.run({"forget", "--agent", "brisk"});
  EXPECT_EQ(forgot.code, 0) << forgot.err;
  EXPECT_FALSE(fs::exists(user.worktree("brisk")));
  EXPECT_TRUE(has(forgot.out, "the remote keeps a-brisk")) << forgot.out;
  // Forgetting is local by default: the listing is not empty, so the remote still has the branch
  // from which the agent can be restored.
  EXPECT_NE(git_ok(user.remote(), {"branch", "--list", "a-brisk"}), "");

  // Back from the remote, then gone there too when asked by name.
  ASSERT_EQ(user.run({"sync", "now", "--agent", "brisk"}).code, 0);
  EXPECT_EQ(read_file(user.worktree("brisk") / "notes.md"), "notes\n");
  // The flag extends the removal to the remote, after which sync now could no longer bring the
  // agent back.
  const VeskRun everywhere = user.run({"forget", "--agent", "brisk", "--delete-remote-branch"});
  EXPECT_EQ(everywhere.code, 0) << everywhere.err;
  EXPECT_EQ(git_ok(user.remote(), {"branch", "--list", "a-brisk"}), "");
}

TEST(FirstHour, ForgetCountsIgnoredAndEditedFilesAsWork) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", text_of(user.remote())}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "notes\n");
  write_file(user.worktree("brisk") / ".gitignore", "*.log\n");
  // Committing .gitignore as well leaves the worktree with nothing pending, so the two files
  // written next are the sole reason for the refusal.
  ASSERT_EQ(user.run({"commit", "--agent", "brisk", "notes.md", ".gitignore"}).code, 0);
  // Ignored by the agent's own rules, and an edit of a committed file: both are work.
  write_file(user.worktree("brisk") / "cache.log", "ignored, kept\n");
  write_file(user.worktree("brisk") / "notes.md", "edited\n");

  const VeskRun refused = user.run({"forget", "--agent", "brisk"});
  EXPECT_EQ(refused.code, 1);
  // The edited file is listed before the ignored one. An ordinary git status would leave cache.log
  // out, though deleting the worktree would destroy it all the same.
  EXPECT_TRUE(has(refused.err, "uncommitted files in " + text_of(user.worktree("brisk")) +
                                   ": notes.md, cache.log"))
      << refused.err;
  EXPECT_EQ(read_file(user.worktree("brisk") / "cache.log"), "ignored, kept\n");

  // With --force the uncommitted files are given up along with the worktree.
  const VeskRun forced = user.run({"forget", "--agent", "brisk", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_FALSE(fs::exists(user.worktree("brisk")));
}

TEST(FirstHour, ForgetWithForceKeepsUnpushedCommitsOnTheirBranch) {
  const VeskUser user;
  // Sync is not enabled in this test, so the commit below stays on this machine.
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "notes\n");
  ASSERT_EQ(user.run({"commit", "--agent", "brisk", "notes.md"}).code, 0);
  const VeskRun refused = user.run({"forget", "--agent", "brisk"});
  EXPECT_EQ(refused.code, 1);
  // Here the worktree has no uncommitted files; the refusal is about commits that exist nowhere
  // else.
  EXPECT_TRUE(has(refused.err, "on no remote")) << refused.err;

  // --force removes the directory but not the branch, so committed work survives where uncommitted
  // files would not.
  const VeskRun forced = user.run({"forget", "--agent", "brisk", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_FALSE(fs::exists(user.worktree("brisk")));
  // `vesk worktree` checks the kept branch out again, commits and all.
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  EXPECT_EQ(read_file(user.worktree("brisk") / "notes.md"), "notes\n");
}

TEST(FirstHour, QuietSilencesReportsButNotAnswers) {
  const VeskUser user;
  const VeskRun worktree = user.run({"-q", "worktree", "--agent", "brisk"});
  // The path is what the command was asked for, and a script may read it, so -q must still print
  // it.
  EXPECT_EQ(worktree.out, text_of(user.worktree("brisk")) + "\n");
  write_file(user.worktree("brisk") / "notes.md", "notes\n");
  const VeskRun commit = user.run({"--quiet", "commit", "--agent", "brisk", "notes.md"});
  EXPECT_EQ(commit.code, 0) << commit.err;
  // The commit's output is a mere report of what was done, so with --quiet nothing is left on
  // stdout.
  EXPECT_EQ(commit.out, "");
}

TEST(FirstHour, QuietSilencesProgressButNotErrors) {
  const VeskUser laptop;
  ASSERT_EQ(laptop.run({"worktree", "--agent", "brisk"}).code, 0);
  ASSERT_EQ(laptop.run({"sync", "enable", "--remote", text_of(laptop.remote())}).code, 0);
  write_file(laptop.worktree("brisk") / "notes.md", "notes\n");
  // Sync was enabled after the agent was made, and this commit is what the second user will
  // receive from the remote.
  ASSERT_EQ(laptop.run({"commit", "--agent", "brisk", "notes.md"}).code, 0);

  // A second data home on the same remote: bringing brisk in is progress, and -q hides it.
  const VeskUser desktop;
  ASSERT_EQ(desktop.run({"sync", "enable", "--remote", text_of(laptop.remote())}).code, 0);
  const VeskRun brought = desktop.run({"-q", "sync", "now", "--agent", "brisk"});
  EXPECT_EQ(brought.code, 0) << brought.err;
  EXPECT_EQ(brought.out, "");
  // Without -q this same step writes "not on this machine yet; bringing it in" to stderr, so the
  // check covers progress on that stream too.
  EXPECT_EQ(brought.err, "");
  EXPECT_EQ(read_file(desktop.worktree("brisk") / "notes.md"), "notes\n");

  // The same command with an unknown agent: -q must not hide the reason for a failure.
  const VeskRun refused = desktop.run({"-q", "sync", "now", "--agent", "nosuch"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(has(refused.err, "no agent \"nosuch\"")) << refused.err;
}

TEST(FirstHour, NoColourWhenTheOutputIsNotATerminal) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  const VeskRun doctor = user.run({"doctor"});
  // ESC followed by "[" opens a terminal colour sequence. The output is captured here and not
  // shown on a terminal, so such bytes would end up as stray characters in files and pipes.
  EXPECT_FALSE(has(doctor.out, "\x1b[")) << doctor.out;
}

}  // namespace
}  // namespace vesk::test
