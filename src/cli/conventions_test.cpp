// End-to-end tests of the command line's conventions: usage errors that name the unknown word,
// bare `vesk`, `vesk help CMD`, `--home`, the prompt hook's bounds, and bash completion.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/build_paths.h"
#include "support/piped_stdin.h"
#include "support/stand_in_program.h"
#include "support/test_support.h"
#include "support/vesk_process.h"
#include "support/vesk_user.h"
#include "vesk/path_text.h"

namespace vesk::test {
namespace {

// Runs the tool as a child process and checks its exit code, stdout and stderr, often as whole
// strings, so a reworded message has to be changed here as well. A VeskUser made in a test
// supplies the home that the runs of that test share, so what one run writes is there for the
// next. Two helpers cover what a plain run cannot: hook_prompt_on_open_stdin leaves the child's
// input open, and complete sources the bash script, calls its function and prints the candidates.
// The event below is a complete one, as the prompt hook reads it from stdin.
const char* const EVENT = R"({"hook_event_name":"UserPromptSubmit","prompt":"hello","cwd":"."})";

TEST(Conventions, UnknownCommandsAndOptionsAreNamedWithTheNearestSuggested) {
  const VeskUser user;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A suggestion appears only when a known word is close: "comit" gets "commit", while
  // "frobnicate" gets none and its line ends there. The hint names the innermost command that was
  // recognised, so "sync stauts" leads to 'vesk sync --help', and the unknown word is quoted
  // together with its group.
  const std::vector<Case> cases = {
      {{"comit", "--agent", "brisk"},
       "vesk: unknown command \"comit\"; did you mean \"commit\"?\nhint: run 'vesk --help'\n"},
      {{"snyc"},
       "vesk: unknown command \"snyc\"; did you mean \"sync\"?\nhint: run 'vesk --help'\n"},
      {{"sync", "stauts"},
       "vesk: unknown command \"sync stauts\"; did you mean \"sync status\"?\n"
       "hint: run 'vesk sync --help'\n"},
      {{"frobnicate"}, "vesk: unknown command \"frobnicate\"\nhint: run 'vesk --help'\n"},
      {{"--bogus"}, "vesk: unknown option \"--bogus\"\nhint: run 'vesk --help'\n"},
      {{"home", "--bogus"}, "vesk: unknown option \"--bogus\"\nhint: run 'vesk home --help'\n"},
      {{"sync", "status", "--jsn"},
       "vesk: unknown option \"--jsn\"; did you mean \"--json\"?\n"
       "hint: run 'vesk sync status --help'\n"},
      {{"home", "extra"}, "vesk: unexpected argument \"extra\"\nhint: run 'vesk home --help'\n"},
      {{"--home"}, "vesk: --home needs a value: DIR\nhint: run 'vesk --help'\n"},
  };
  for (const Case& c : cases) {
    const VeskRun run = user.run(c.args);
    EXPECT_EQ(run.code, 2) << c.args.front();
    EXPECT_EQ(run.out, "") << c.args.front();
    EXPECT_EQ(run.err, c.err) << c.args.front();
  }

  // A group alone runs its showing command, as `git remote` lists the remotes.
  const VeskRun group = user.run({"sync"});
  EXPECT_EQ(group.code, 0) << group.err;
  EXPECT_EQ(group.err, "");
  // The default is compared with the explicit form run on the same home, so the two cannot drift
  // apart.
  EXPECT_EQ(group.out, user.run({"sync", "status"}).out);
  // Two empty outputs would be equal too, so one known line is looked for as well; this user has
  // never set up sync.
  EXPECT_NE(group.out.find("state: off (never set up)\n"), std::string::npos) << group.out;
}

// What the tool says of each usage error, whole: one "vesk: " line that names what is wrong,
// one hint line, nothing on stdout, exit 2.
TEST(Conventions, UsageErrorsAreOneLineAndAHintWithNothingOnStdout) {
  const VeskUser user;
  // With brisk's worktree in place, the "commit" case below has a real agent and lacks nothing but
  // its FILE.
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the first line, without "vesk: "
    std::string help;   // the command whose --help the hint names
  };
  // A command's name after --home counts as a forgotten value, so "--home status" fails instead of
  // using a directory called "status". The hint names the command wherever the bad option stands:
  // "--hom x status" and "status --hom x" give the same two lines. An option typed in its short
  // form is reported by its long name, as "-n 0" is under --max-count.
  const std::vector<Case> cases = {
      {{"--home", "status"},
       "--home needs a value: DIR (\"status\" is a command, not a directory)",
       "vesk"},
      {{"--home"}, "--home needs a value: DIR", "vesk"},
      {{"--hom", "x", "status"},
       "unknown option \"--hom\"; did you mean \"--home\"?",
       "vesk status"},
      {{"status", "--hom", "x"},
       "unknown option \"--hom\"; did you mean \"--home\"?",
       "vesk status"},
      {{"status", "-x"}, "unknown option \"-x\"", "vesk status"},
      {{"log"}, "\"log\" needs --agent ID or --sync", "vesk log"},
      {{"log", "--agent", "bad id"},
       "--agent: invalid id: \"bad id\" (must match [A-Za-z0-9_-]+)",
       "vesk log"},
      {{"log", "--sync", "-n", "0"},
       "--max-count: \"0\" is not a positive whole number",
       "vesk log"},
      {{"log", "--sync", "notes.md"},
       "log --sync takes no FILE; a file's versions are shown by \"log --agent ID FILE\"",
       "vesk log"},
      {{"commit", "--agent", "brisk"}, "\"commit\" needs FILE", "vesk commit"},
      {{"worktree"}, "\"worktree\" needs --agent ID", "vesk worktree"},
      {{"worktree", "--agent"}, "--agent needs a value: ID", "vesk worktree"},
      {{"sync", "enable"},
       "\"sync enable\" needs --remote URL: no remote is stored yet",
       "vesk sync enable"},
      {{"sync", "remind-later", "--for", "soon"},
       "--for: \"soon\" is not a duration like 30m, 2h or 1d",
       "vesk sync remind-later"},
      {{"sync", "stauts"},
       "unknown command \"sync stauts\"; did you mean \"sync status\"?",
       "vesk sync"},
      {{"home", "extra"}, "unexpected argument \"extra\"", "vesk home"},
  };
  for (const Case& c : cases) {
    const VeskRun run = user.run(c.args);
    EXPECT_EQ(run.code, 2) << c.error;
    EXPECT_EQ(run.out, "") << c.error;
    // No label is needed here, since a failed comparison prints both texts. For {"log"} the
    // expected text is 'vesk: "log" needs --agent ID or --sync', then "hint: run 'vesk log
    // --help'".
    EXPECT_EQ(run.err, "vesk: " + c.error + "\nhint: run '" + c.help + " --help'\n");
  }
}

TEST(Conventions, AMistypedCommandSuggestsTheOneMeant) {
  const VeskUser user;
  // One letter short of a command's name: the word is refused with a suggestion, not accepted as
  // an abbreviation.
  const VeskRun run = user.run({"migrat"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err,
            "vesk: unknown command \"migrat\"; did you mean \"migrate\"?\n"
            "hint: run 'vesk --help'\n");
}

TEST(Conventions, BareVeskPrintsTheUsageOnStdoutAndExitsTwo) {
  const VeskUser user;
  // An option with its value is still no command, so "--home elsewhere" must end just as no words
  // at all do.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--home", "elsewhere"}}) {
    const VeskRun run = user.run(args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "");
    // The reference run has no --home, so this also shows that the usage text does not depend on
    // the data home.
    EXPECT_EQ(run.out, user.run({"--help"}).out);
    EXPECT_NE(run.out.find("Usage: vesk"), std::string::npos) << run.out;
  }
}

TEST(Conventions, HelpCommandPrintsTheHelpOfTheNamedCommand) {
  const VeskUser user;
  // The empty list stands for "vesk help" alone, which has to match "vesk --help".
  const std::vector<std::vector<std::string>> commands = {
      {}, {"home"}, {"sync"}, {"sync", "enable"}, {"commit"}, {"hook-prompt"}};
  for (const auto& words : commands) {
    // The same words are put after "help" and in front of "--help": {"sync", "enable"} becomes
    // "help sync enable" and "sync enable --help".
    std::vector<std::string> help_args = {"help"};
    help_args.insert(help_args.end(), words.begin(), words.end());
    std::vector<std::string> flag_args = words;
    flag_args.push_back("--help");
    const VeskRun help = user.run(help_args);
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out, user.run(flag_args).out) << help_args.back();
  }
  // The command that failed is "help" itself, so the hint leads to 'vesk help' and not to 'vesk
  // sync --help'.
  const VeskRun unknown = user.run({"help", "sync", "enabel"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err,
            "vesk: unknown command \"sync enabel\"; did you mean \"sync enable\"?\n"
            "hint: run 'vesk help'\n");
}

TEST(Conventions, HiddenCommandsStayOutOfTheHelpAndSuggestions) {
  const VeskUser user;
  const std::string help = user.run({"--help"}).out;
  EXPECT_EQ(help.find("sync-pull-many"), std::string::npos) << help;
  EXPECT_EQ(help.find("completion-words"), std::string::npos) << help;
  // A visible option has to be found, or the two absences above would also hold for an empty help
  // text.
  EXPECT_NE(help.find("--home"), std::string::npos) << help;
  // The typed word is one letter away from a hidden command, which makes it the likeliest
  // suggestion. The word echoed in the message ends in "i", so the search below can match only a
  // suggestion.
  const std::string typo = user.run({"sync-pull-mani"}).err;
  EXPECT_EQ(typo.find("\"sync-pull-many\""), std::string::npos) << typo;
}

TEST(Conventions, HomeOptionOverridesZemHomeForOneRun) {
  const VeskUser user;
  // The space in the name shows that the path stays one argument and is printed without quotes.
  const fs::path other = user.home() / "other home";
  const VeskRun run = user.run({"--home", other.string(), "home"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, other.string() + "\n");

  // A relative DIR is taken from the working directory, and reaches what the run starts.
  platform::ProcessCommand command = vesk_command(user.home());
  // The command is built by hand to set its working directory, which is what "relative" has to be
  // resolved against.
  command.working_dir = user.home();
  command.args = {"--home", "relative", "sync", "enable", "--remote", user.remote().string()};
  command.timeout = CLI_TIMEOUT;
  const auto enabled = platform::run_process(command);
  ASSERT_TRUE(enabled.ok());
  EXPECT_EQ(enabled.value().status.code, 0) << enabled.value().err;
  // The settings must land in the named home and the usual one must stay untouched; checking only
  // the first would miss a run that wrote to both.
  EXPECT_TRUE(fs::exists(user.home() / "relative" / "settings.json"));
  EXPECT_FALSE(fs::exists(user.data_home() / "settings.json"));

  const VeskRun empty = user.run({"--home", "", "home"});
  EXPECT_EQ(empty.code, 2);
  // rfind from position 0 can match only at the very start, so this pins the first line and leaves
  // the hint after it open.
  EXPECT_EQ(empty.err.rfind("vesk: --home: must not be empty\n", 0), 0u) << empty.err;
}

TEST(Conventions, BadArgumentsAreUsageErrors) {
  const VeskUser user;
  // Values that begin with a dash are joined with "=", so that the parser takes them as the
  // option's value; the tool then has to refuse them itself.
  const std::vector<std::vector<std::string>> cases = {
      {"worktree", "--agent", "bad id"},  {"worktree", "--agent", ""},
      {"worktree", "--agent=-x/.."},      {"sync-pull", "--agent", "a/b"},
      {"sync", "enable", "--remote", ""}, {"sync", "enable", "--remote=-oProxyCommand=x"},
  };
  for (const auto& args : cases) {
    const VeskRun run = user.run(args);
    EXPECT_EQ(run.code, 2) << args.back();
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("vesk: ", 0), 0u) << run.err;
  }
  // Refusal has to come before the first write: after all these runs there is neither a settings
  // file nor a directory for agents.
  EXPECT_FALSE(fs::exists(user.data_home() / "settings.json"));
  EXPECT_FALSE(fs::exists(user.data_home() / "psyches"));
}

// Runs `vesk hook-prompt` with the test's own standard input, a pipe that stays open.
VeskRun hook_prompt_on_open_stdin(const VeskUser& user, const std::string& sent) {
  // This object lives until the helper returns, after the child has ended, so the child never
  // meets the end of its input.
  PipedStdin input;
  input.write(sent);
  platform::ProcessCommand command = vesk_command(user.home());
  command.args = {"hook-prompt"};
  // The child takes over the test's own stdin, which the pipe above has replaced; input handed
  // over by the process runner would not stay open in this way.
  command.stdin_mode = platform::StreamMode::Inherit;
  command.timeout = CLI_TIMEOUT;
  const auto run = platform::run_process(command);
  if (!run.ok()) {
    ADD_FAILURE() << run.error().describe();
    return {};
  }
  // The tool has to stop waiting by itself; being ended by the time limit counts as a failure.
  EXPECT_FALSE(run.value().timed_out);
  // A child that ended without an exit code is reported as -1, which matches none of the expected
  // codes.
  return {run.value().status.code.value_or(-1), run.value().out, run.value().err};
}

TEST(Conventions, HookPromptReturnsOnAStdinThatNeverEnds) {
  const VeskUser user;
  // Missing or cut-off input is a warning and not an error: the hook still exits 0 and prints
  // nothing on stdout.
  const VeskRun nothing = hook_prompt_on_open_stdin(user, "");
  EXPECT_EQ(nothing.code, 0);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err,
            "WARNING: hook event on stdin is empty, expected a JSON object (stdin still open "
            "after 2 s); prompt hook ignored\n");

  const VeskRun partial = hook_prompt_on_open_stdin(user, R"({"hook_event_name":)");
  EXPECT_EQ(partial.code, 0);
  EXPECT_NE(partial.err.find("(stdin still open after 2 s)"), std::string::npos) << partial.err;
  EXPECT_TRUE(partial.err.ends_with("; prompt hook ignored\n")) << partial.err;
  // The reason for an unreadable event is part of the message, and it must not break the warning
  // into several lines.
  EXPECT_EQ(std::count(partial.err.begin(), partial.err.end(), '\n'), 1) << partial.err;

  // A whole event is enough, even when the pipe stays open behind it.
  const VeskRun whole = hook_prompt_on_open_stdin(user, EVENT);
  EXPECT_EQ(whole.code, 0);
  // An empty stderr shows that the event was accepted without the warning about an open stdin.
  EXPECT_EQ(whole.err, "");
  EXPECT_FALSE(fs::exists(user.data_home() / "settings.json"));
}

TEST(Conventions, HookPromptPullsEveryLiveAgentFromOneBackgroundProcess) {
  const VeskUser user;
  // Sync has to be on before the hook has anything to pull.
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  // Only agents that have a worktree are pulled.
  for (const char* id : {"calm", "brisk", "deep"}) {
    ASSERT_EQ(user.run({"worktree", "--agent", id}).code, 0);
  }
  // From here on, git records which process started it, then does its real work.
  const fs::path log = user.home() / "git-parents.log";
  // Made only after the setup runs, so the git calls of those runs, which have other parents, stay
  // out of the log.
  const test::StandInProgram logging_git(
      "git", {"log-parent", path_text_lossy(log), "run", FakeGit::real_git()});
  // The list holds "calm" twice and an id with a space, which the id pattern forbids; neither may
  // disturb the pulls of the three real agents.
  write_file(user.home() / ".claude" / "LIVE_AGENT_IDS.json",
             R"({"ids":["calm","brisk","calm","bad id","deep"],"last_used":"calm"})");

  const VeskRun hook = user.run({"hook-prompt"}, EVENT);
  EXPECT_EQ(hook.code, 0);
  EXPECT_EQ(hook.out, "");
  EXPECT_EQ(hook.err, "");
  // The worktrees were there before: the pulls are done once the sync log has one of each
  // and the agents' locks are free again.
  for (const char* id : {"calm", "brisk", "deep"}) {
    // This wait must come before the log is read, since the hook returns while the pulls may still
    // be running.
    EXPECT_TRUE(user.wait_for_background_pull(id)) << id;
  }
  // A lock file under this name would mean that the invalid id had been taken for an agent.
  EXPECT_FALSE(fs::exists(user.data_home() / "locks" / "bad id.lock"));

  std::istringstream parents(read_file(log));
  std::set<std::string> distinct;
  int runs = 0;
  // The loop's step counts the lines while the set keeps each parent once, so ten lines with one
  // parent give runs 10 and one entry.
  for (std::string parent; std::getline(parents, parent); ++runs) distinct.insert(parent);
  // More starts than agents shows that the log was really filled; with an empty log the next check
  // would have nothing to judge.
  EXPECT_GT(runs, 3);
  // One background process per agent would leave three different parents here.
  EXPECT_EQ(distinct.size(), 1u) << "git was started by " << distinct.size() << " processes";
}

// Runs the completion function in bash for the words typed so far; the last one is the word
// being completed. Returns the candidates, one a line.
std::string complete(const std::vector<std::string>& words) {
  // The words go between single quotes, so they must not contain one themselves. {"sync", "en"}
  // becomes COMP_WORDS=(vesk 'sync' 'en') with COMP_CWORD=2: "vesk" takes index 0, so the number
  // of words is the index of the last. Without candidates printf still writes one blank line, so
  // the result is then "\n" and not an empty string.
  std::string script =
      "source '" + std::string(source_dir()) + "/completions/vesk.bash'\nCOMP_WORDS=(vesk";
  for (const std::string& word : words) script += " '" + word + "'";
  script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
            "\n_vesk\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  platform::ProcessCommand command;
  command.program = "bash";
  command.args = {"-c", script};
  // The directory of the built program comes first, so that the script asks this build and not an
  // installed one.
  command.env_set = {{"PATH", fs::path(cli_exe_path()).parent_path().string() + ":/usr/bin:/bin"}};
  command.timeout = CLI_TIMEOUT;
  const auto run = platform::run_process(command);
  if (!run.ok() || !run.value().status.success()) {
    ADD_FAILURE() << (run.ok() ? run.value().err : run.error().describe());
    return {};
  }
  return run.value().out;
}

TEST(Conventions, BashCompletionIsValidAndCompletesFromTheCommandTree) {
#ifdef _WIN32
  GTEST_SKIP() << "the completion script is for bash, which Windows does not have; it is "
                  "installed with the POSIX build only";
#endif
  platform::ProcessCommand syntax;
  syntax.program = "bash";
  // With -n bash only reads the script and reports syntax errors, without running it.
  syntax.args = {"-n", std::string(source_dir()) + "/completions/vesk.bash"};
  const auto checked = platform::run_process(syntax);
  ASSERT_TRUE(checked.ok());
  EXPECT_TRUE(checked.value().status.success()) << checked.value().err;

  EXPECT_EQ(complete({"mig"}), "migrate\n");
  EXPECT_EQ(complete({"sync", "en"}), "enable\n");
  EXPECT_EQ(complete({"sync", "status", "--j"}), "--json\n");
  // The option and its value are stepped over, so "ho" is completed as a command's name and not as
  // a directory.
  EXPECT_EQ(complete({"--home", "/tmp", "ho"}), "home\nhook-prompt\n");
  // An empty last word filters nothing out, so commands and options have to appear side by side.
  const std::string top = complete({""});
  EXPECT_NE(top.find("commit\n"), std::string::npos) << top;
  EXPECT_NE(top.find("--home\n"), std::string::npos) << top;
  EXPECT_EQ(top.find("sync-pull-many"), std::string::npos) << top;
}

}  // namespace
}  // namespace vesk::test
