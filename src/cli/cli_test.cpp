// End-to-end tests of the vesk executable, run as a user would: its own data home and
// HOME, a real bare repository on a local path as the sync remote.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/file_info.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "support/vesk_process.h"
#include "support/vesk_user.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/sync_settings.h"
#include "vesk/tracked/error.h"
#include "vesk/version.h"

namespace vesk::test {
namespace {

// Drives the vesk executable through a fresh VeskUser in each test, then compares exit status,
// stdout and stderr with the expected text and looks at what is left on disk and in the remote.
// Tests that need a remote first run "sync enable", then "worktree" to make the agent, then write
// files into that worktree and commit or pull; the order matters because commits and pulls work on
// an agent that exists. Where the point is locking, threads or a lock held by the test process run
// against the commands. Two helpers work on the git side: one pushes from a second clone, the
// other reads the branch's log.
int count_lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(Cli, VersionAndHelpSucceedOnEveryCommand) {
  const VeskUser user;
  const VeskRun version = user.run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("vesk ") + VESK_VERSION + "\n");

  // The empty first entry stands for plain "vesk --help"; the two-word entries reach the
  // subcommands of sync.
  const std::vector<std::vector<std::string>> commands = {
      {},
      {"sync-pull-async"},
      {"sync-pull"},
      {"hook-prompt"},
      {"worktree"},
      {"commit"},
      {"sync"},
      {"sync", "status"},
      {"sync", "enable"},
      {"sync", "disable"},
      {"sync", "remind-later"},
      {"sync", "now"},
      {"migrate"},
      {"doctor"},
      {"home"},
  };
  for (auto args : commands) {
    // The loop works on a copy, so the table stays as it is. Appending first also means
    // args.front() exists for the empty entry, where it is "--help".
    args.push_back("--help");
    const VeskRun help = user.run(args);
    EXPECT_EQ(help.code, 0) << args.front();
    EXPECT_NE(help.out.find("Usage"), std::string::npos) << help.out;
  }
  EXPECT_FALSE(fs::exists(user.data_home()));  // help touches nothing
}

TEST(Cli, UsageErrorsExitTwo) {
  const VeskUser user;
  // These fail as usage errors, not as failed operations: a name that is no command, a missing
  // option or its value, a commit that names no file. "sync enable" without --remote belongs here
  // because this user has no remote on record yet; once one is stored, the same command succeeds.
  const std::vector<std::vector<std::string>> cases = {
      {"no-such-command"},     {"worktree"},
      {"worktree", "--agent"}, {"log"},
      {"sync", "enable"},      {"commit", "--agent", "brisk"},
      {"home", "--bogus"},
  };
  for (const auto& args : cases) {
    const VeskRun run = user.run(args);
    EXPECT_EQ(run.code, 2) << args.front();
    EXPECT_EQ(run.out, "");
    // rfind with position 0 can match at index 0 and nowhere else, so a result of 0 means "starts
    // with". The prefix checks below use the same form.
    EXPECT_EQ(run.err.rfind("vesk: ", 0), 0u) << run.err;
  }
}

TEST(Cli, ABadAgentIdIsAUsageErrorWithTheInvalidIdText) {
  const VeskUser user;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"worktree", "--agent", "bad id"},
        std::vector<std::string>{"commit", "--agent", "bad id", "notes.md"}}) {
    const VeskRun run = user.run(args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    // The whole text is compared, so the reason has to be the one the tracked library gives for an
    // invalid id, and the hint has to name the command that was run, "worktree" or "commit".
    EXPECT_EQ(run.err, "vesk: --agent: " + TrackedError::invalid_id("bad id").display() +
                           "\nhint: run 'vesk " + args.front() + " --help'\n");
  }
  // The id is turned down before the seed repository is set up, so a typo leaves nothing behind
  // there.
  EXPECT_FALSE(fs::exists(user.data_home() / "psyches" / "tracked" / "seed"));
}

TEST(Cli, HomePrintsTheDataHome) {
  const VeskUser user;
  const VeskRun run = user.run({"home"});
  // A missing data home is no failure for this command. The path alone goes to stdout and the
  // remark goes to stderr, so a script can take stdout as it is.
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, user.data_home().string() + "\n");
  // Naming the place creates nothing, and says that it is not there yet.
  EXPECT_FALSE(fs::exists(user.data_home()));
  EXPECT_NE(run.err.find("does not exist yet"), std::string::npos) << run.err;
}

TEST(Cli, ADataHomeThatCannotBeCreatedFailsWithOneLine) {
  const VeskUser user;
  // A regular file where a parent directory is needed makes the creation fail with "Not a
  // directory". Unlike a permission bit, this also stops a test run as root.
  write_file(user.home() / "blocker", "x");
  platform::ProcessCommand command = vesk_command(user.home());
  command.env_set.emplace_back("ZEM_HOME", (user.home() / "blocker" / "zem").string());
  command.args = {"worktree", "--agent", "brisk"};
  command.timeout = CLI_TIMEOUT;
  const auto run = platform::run_process(command);
  ASSERT_TRUE(run.ok());
  // The command line is well formed and the operation fails, hence status 1 and not 2.
  EXPECT_EQ(run.value().status.code, 1);
  EXPECT_EQ(run.value().out, "");
  // The message names the data home, where it came from, and the cause.
  EXPECT_EQ(run.value().err, "vesk: cannot create the data home " +
                                 (user.home() / "blocker" / "zem").string() +
                                 " (from ZEM_HOME): Not a directory\n");

  // The same home given with --home is named as coming from there.
  command.env_remove.push_back("ZEM_HOME");
  // The command object is used again, so the entry added for the first run has to go as well. If
  // it stayed, both sources would name the home and the run would not show --home on its own.
  std::erase_if(command.env_set, [](const auto& entry) { return entry.first == "ZEM_HOME"; });
  command.args = {"--home", (user.home() / "blocker" / "zem").string(), "worktree", "--agent",
                  "brisk"};
  const auto optioned = platform::run_process(command);
  ASSERT_TRUE(optioned.ok());
  EXPECT_EQ(optioned.value().status.code, 1);
  EXPECT_EQ(optioned.value().err, "vesk: cannot create the data home " +
                                      (user.home() / "blocker" / "zem").string() +
                                      " (from --home): Not a directory\n");
}

TEST(Cli, ARelativeZemHomeIsTakenFromTheCurrentDirectoryOnceForTheWholeRun) {
  const VeskUser user;
  platform::ProcessCommand command = vesk_command(user.home());
  command.env_set.emplace_back("ZEM_HOME", "agents-home");
  // The relative name is resolved against this directory, so "agents-home" has to become <user
  // home>/agents-home in the printed paths.
  command.working_dir = user.home();
  command.args = {"worktree", "--agent", "brisk"};
  command.timeout = CLI_TIMEOUT;
  const auto run = platform::run_process(command);
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.value().status.code, 0) << run.value().err;
  const fs::path home = user.home() / "agents-home";
  EXPECT_EQ(run.value().out, (home / "psyches" / "tracked" / "agents" / "brisk").string() + "\n");
  // Every message names the absolute place, as for a relative --home.
  command.args = {"status"};
  const auto status = platform::run_process(command);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value().out.rfind("Data home: " + home.string() + " (from ZEM_HOME)\n", 0), 0u)
      << status.value().out;
}

TEST(Cli, AsyncPullDoesNothingWhileSyncIsNotEnabled) {
  const VeskUser user;
  // The three passes cover three ways of not being enabled: never set up (the empty string, for
  // which no command is run), turned off, and put off until later. The order matters, as the first
  // pass needs a user without settings.
  for (const char* disable : {"", "disable", "remind-later"}) {
    if (*disable != '\0') {
      ASSERT_EQ(user.run({"sync", disable}).code, 0);
    }
    const VeskRun run = user.run({"sync-pull-async", "--agent", "brisk"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The foreground pull is gated the same way, and says so.
    const VeskRun pull = user.run({"sync-pull", "--agent", "brisk"});
    EXPECT_EQ(pull.code, 0);
    EXPECT_EQ(pull.out.rfind("Nothing pulled: sync is off (", 0), 0u) << pull.out;
    // count_lines counts newline characters, so 1 means a single line that is properly ended.
    EXPECT_EQ(count_lines(pull.out), 1) << pull.out;
    EXPECT_EQ(pull.err, "");
    // Checked in the first pass alone: from the second on, the sync command itself has written
    // settings.json. It shows that asking for a pull does not create the file.
    if (*disable == '\0') {
      EXPECT_FALSE(fs::exists(user.data_home() / "settings.json"));
    }
  }
  // Fire and forget, whatever it is given: an id that is no id changes nothing either.
  const VeskRun bad = user.run({"sync-pull-async", "--agent", "bad id"});
  EXPECT_EQ(bad.code, 0);
  EXPECT_EQ(bad.err, "");
  EXPECT_FALSE(fs::exists(user.data_home() / "psyches" / "tracked"));
  // The settings commands lock settings.json beside the agent locks; no agent was locked.
  EXPECT_FALSE(fs::exists(user.data_home() / "locks" / "brisk.lock"));
}

TEST(Cli, HookPromptIgnoresInputThatIsNotAJsonObject) {
  const VeskUser user;
  // The cases cover no input, text that is not JSON, JSON whose top level is an array or a string,
  // an object cut off in the middle, bytes that are not UTF-8, and 2 * 1024 * 1024 = 2097152
  // opening braces. The explicit length 5 is needed because a string built from the literal alone
  // would end at the NUL byte.
  const std::vector<std::string> inputs = {
      "",
      "garbage",
      "[1,2,3]",
      R"("rebase")",
      "{\"prompt\":",
      std::string("\xff\xfe\x00{}", 5),  // the NUL byte and what follows it included
      "sync-pull rebase FAILING push origin",
      std::string(std::size_t{2} * 1024 * 1024, '{'),
  };
  for (const std::string& input : inputs) {
    const VeskRun run = user.run({"hook-prompt"}, input);
    // Bad input still gives status 0: the hook reports it with a warning on stderr and does not
    // fail the prompt it belongs to.
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("WARNING: ", 0), 0u) << run.err;
    // Together with the prefix and the ending checked here, one newline means that the warning is
    // exactly one line, even for the 2 MiB input.
    EXPECT_EQ(count_lines(run.err), 1) << run.err;
    EXPECT_TRUE(run.err.ends_with("; prompt hook ignored\n")) << run.err;
    // The warning says what was wrong with the input, never the input itself.
    EXPECT_EQ(run.err.find("sync-pull"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("FAILING"), std::string::npos) << run.err;
  }
  // A proper event while sync was never set up is the quiet case: no warning, and no settings file
  // made on the way.
  const VeskRun valid = user.run({"hook-prompt"}, R"({"hook_event_name":"UserPromptSubmit"})");
  EXPECT_EQ(valid.code, 0);
  EXPECT_EQ(valid.out, "");
  EXPECT_EQ(valid.err, "");
  EXPECT_FALSE(fs::exists(user.data_home() / "settings.json"));
}

TEST(Cli, SyncSettingsChangeThroughTheSyncCommands) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "status"}).out.rfind("state: off (never set up)\n", 0), 0u);

  const VeskRun enable = user.run({"sync", "enable", "--remote", user.remote().string()});
  ASSERT_EQ(enable.code, 0) << enable.err;
  const VeskRun status = user.run({"sync", "status"});
  EXPECT_EQ(status.code, 0);
  // The words for people and the stored words differ: "on" here is "enabled" in the JSON below,
  // and "sync disable" is stored as "declined".
  EXPECT_NE(status.out.find("state: on\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("remote: " + user.remote().string() + "\n"), std::string::npos);
  EXPECT_NE(status.out.find("consecutive failures: 0\n"), std::string::npos);

  const VeskRun json = user.run({"sync", "status", "--json"});
  EXPECT_EQ(json.code, 0);
  // With the last argument false, a parse error gives a discarded value instead of an exception,
  // so the assertion below can fail with the output shown.
  const auto shown = nlohmann::ordered_json::parse(json.out, nullptr, false);
  ASSERT_TRUE(shown.is_object()) << json.out;
  const auto& record = shown["sync"];
  EXPECT_EQ(record["state"], "enabled");
  EXPECT_EQ(record["remote_url"], user.remote().string());
  // No retry is pending, which is shown as null and not as an empty string or a zero time.
  EXPECT_EQ(record["next_retry_after_ts"], nullptr);

  // Settings the user's other tools keep beside "sync" survive.
  ASSERT_EQ(user.run({"sync", "disable"}).code, 0);
  auto json_after =
      nlohmann::ordered_json::parse(user.run({"sync", "status", "--json"}).out)["sync"];
  EXPECT_EQ(json_after["state"], "declined");
  ASSERT_EQ(user.run({"sync", "remind-later"}).code, 0);
  json_after = nlohmann::ordered_json::parse(user.run({"sync", "status", "--json"}).out)["sync"];
  EXPECT_EQ(json_after["state"], "remind-later");
  // Neither turning sync off nor putting it off forgets the remote, which is why sync can later be
  // enabled again without naming it.
  EXPECT_EQ(json_after["remote_url"], user.remote().string());
}

TEST(Cli, SyncCommandsRacingBookkeepingLoseNoChange) {
  const VeskUser user;
  // update_sync_settings and load_sync_settings run in this process, so it needs the same ZEM_HOME
  // as the commands; otherwise the two sides would work on different files and never race.
  const ScopedEnv zem_home("ZEM_HOME", user.data_home().string());
  // Bookkeeping in this process counts while the user's commands run in their own.
  constexpr int COUNTERS = 2;
  constexpr int UPDATES_EACH = 30;
  std::atomic<int> counted{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> counters;
  counters.reserve(COUNTERS);
  for (int t = 0; t < COUNTERS; ++t) {
    counters.emplace_back([&] {
      for (int i = 0; i < UPDATES_EACH; ++i) {
        // Each update reads the settings, changes one field and writes them back. If a command
        // wrote back a copy it had read before an increment, that increment would vanish and the
        // total would end below 2 * 30 = 60.
        const auto updated =
            update_sync_settings([](SyncSettings& settings) { ++settings.recovered_aborts; });
        // Failures are counted too, because the command loop below waits for the sum of both
        // counters; leaving them out would keep it running up to its cap.
        updated.ok() ? counted.fetch_add(1) : failed.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  int commands = 0;
  // Commands go on for as long as the counters do, so the two overlap. The body runs at least once
  // and ends with "disable", which fixes the final state checked below; the cap of 200 commands,
  // two per pass, limits it to 100 passes.
  do {
    const VeskRun enable = user.run({"sync", "enable", "--remote", user.remote().string()});
    EXPECT_EQ(enable.code, 0) << enable.err;
    const VeskRun disable = user.run({"sync", "disable"});
    EXPECT_EQ(disable.code, 0) << disable.err;
    EXPECT_EQ(disable.out, "sync is off (\"vesk sync enable\" turns it back on)\n");
    commands += 2;
  } while (counted.load() + failed.load() < COUNTERS * UPDATES_EACH && commands < 200);
  // The loop may end at its cap with counters still running, so they are joined before the totals
  // are read.
  for (auto& counter : counters) counter.join();

  EXPECT_EQ(failed.load(), 0);
  const SyncSettings settings = load_sync_settings();
  EXPECT_EQ(settings.recovered_aborts, static_cast<std::uint32_t>(COUNTERS * UPDATES_EACH));
  // The last command was "disable", and the remote from the "enable" before it has to survive both
  // that and the increments.
  EXPECT_EQ(settings.state, SyncState::Declined);
  EXPECT_EQ(settings.remote_url, user.remote().string());
}

TEST(Cli, AFifoInPlaceOfASettingsFileNeverHoldsACommandUp) {
  const VeskUser user;
  fs::create_directories(user.data_home());
  // Opening a FIFO for reading normally blocks until some process opens it for writing, and here
  // nobody does. A command that simply opened the file would hang.
  make_fifo(user.data_home() / "settings.json");
  // Killed at CLI_TIMEOUT, a blocked run would show as a failed exit.
  const VeskRun status = user.run({"sync", "status"});
  EXPECT_EQ(status.code, 0) << status.err;
  // Read as the defaults, and said to be damaged.
  EXPECT_EQ(status.out.rfind("Sync is off: " + (user.data_home() / "settings.json").string() +
                                 " is not a regular file, so it reads as the defaults; ",
                             0),
            0u)
      << status.out;
  EXPECT_NE(status.out.find("\nstate: off (never set up)\n"), std::string::npos) << status.out;

  const VeskRun enable = user.run({"sync", "enable", "--remote", user.remote().string()});
  ASSERT_EQ(enable.code, 0) << enable.err;
  // Enabling puts a regular file in place of the FIFO. symlink_status looks at the entry itself,
  // so a link to a regular file would not pass.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(user.data_home() / "settings.json")));

  // The prompt hook reads the live agent ids only while sync is enabled.
  const fs::path live_ids = user.home() / ".claude" / "LIVE_AGENT_IDS.json";
  // The name has to be free before a FIFO can be made there; fs::remove returns false, without an
  // error, if nothing was there.
  fs::remove(live_ids);
  make_fifo(live_ids);
  // Sync is enabled by now, so the hook does get as far as the live ids, and has to come back
  // quietly without an id to pull.
  const VeskRun hook = user.run({"hook-prompt"}, R"({"hook_event_name":"UserPromptSubmit"})");
  EXPECT_EQ(hook.code, 0) << hook.err;
  EXPECT_EQ(hook.out, "");
  EXPECT_EQ(hook.err, "");
}

TEST(Cli, EnableRefusesARemoteThatGitWouldReadAsAnOption) {
  const VeskUser user;
  // The value is joined to the option with "=", so it arrives as the remote even though it begins
  // with dashes. Git would take such a URL as its --upload-pack option, which names a program to
  // run, so it has to be refused before it is stored.
  const VeskRun run = user.run({"sync", "enable", "--remote=--upload-pack=touch /tmp/x"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err.rfind("vesk: ", 0), 0u);
  EXPECT_FALSE(fs::exists(user.data_home() / "settings.json"));
}

TEST(Cli, EnableClearsTheFailureBookkeeping) {
  const VeskUser user;
  fs::create_directories(user.data_home());
  // The starting point is a sync that failed three times and whose next retry lies in the year
  // 2200. If enabling left any of this in place, sync would stay held back although the user has
  // just turned it on.
  write_file(
      user.data_home() / "settings.json",
      R"({"theme":"dark","sync":{"state":"failing","remote_url":"/old",)"
      R"("consecutive_failures":3,"last_failure_ts":"2025-03-04T05:06:07Z",)"
      R"("last_failure_reason":"remote-404","next_retry_after_ts":"2200-01-01T00:00:00Z"}})");
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  const auto file = nlohmann::ordered_json::parse(read_file(user.data_home() / "settings.json"));
  // "theme" does not belong to sync: rewriting the "sync" record must keep the other keys of the
  // file.
  EXPECT_EQ(file["theme"], "dark");
  EXPECT_EQ(file["sync"]["state"], "enabled");
  EXPECT_EQ(file["sync"]["remote_url"], user.remote().string());
  EXPECT_EQ(file["sync"]["consecutive_failures"], 0);
  EXPECT_EQ(file["sync"]["last_failure_ts"], nullptr);
  EXPECT_EQ(file["sync"]["last_failure_reason"], nullptr);
  EXPECT_EQ(file["sync"]["next_retry_after_ts"], nullptr);
}

TEST(Cli, ACommitWithSyncEnabledReachesTheRemote) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);

  const VeskRun worktree = user.run({"worktree", "--agent", "brisk"});
  ASSERT_EQ(worktree.code, 0) << worktree.err;
  EXPECT_EQ(worktree.out, user.worktree("brisk").string() + "\n");
  // Sync was enabled before the worktree was made, so origin is set up from the start.
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"remote"}), "origin");

  write_file(user.worktree("brisk") / "notes.md", "first notes\n");
  const VeskRun commit = user.run({"commit", "--agent", "brisk", "-m", "add notes", "notes.md"});
  ASSERT_EQ(commit.code, 0) << commit.err;
  const std::string id = git_ok(user.worktree("brisk"), {"rev-parse", "--short", "HEAD"});
  // The remote had no a-brisk branch before this commit, hence "new on the remote". The commit
  // does its sync before it returns, so the remote can be checked straight away without waiting.
  EXPECT_EQ(commit.out, "[a-brisk " + id + "] add notes\nsync: new on the remote, pushed\n");
  EXPECT_EQ(commit.err, "");

  EXPECT_NE(git_ok(user.remote(), {"branch", "--list", "a-brisk"}), "");
  // git_ok gives the output without its final newline: the file holds "first notes\n".
  EXPECT_EQ(git_ok(user.remote(), {"show", "a-brisk:notes.md"}), "first notes");
  EXPECT_EQ(git_ok(user.remote(), {"log", "-1", "--format=%s", "a-brisk"}), "add notes");

  const VeskRun status = user.run({"sync", "status"});
  EXPECT_NE(status.out.find("consecutive failures: 0\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("last failure: none\n"), std::string::npos) << status.out;
}

TEST(Cli, ACommitOfAMissingFileFailsWithOneLine) {
  const VeskUser user;
  const VeskRun run = user.run({"commit", "--agent", "brisk", "-m", "x", "missing.md"});
  // Nothing is wrong with the form of the command line, so this is a failed operation, 1, and not
  // a usage error, 2.
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("vesk: ", 0), 0u) << run.err;
  EXPECT_EQ(count_lines(run.err), 1) << run.err;
}

TEST(Cli, ACommitCanNameAFileThatBeginsWithADash) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "-A", "dash\n");
  write_file(user.worktree("brisk") / "other.md", "not to be staged\n");
  // The "--" ends the options of vesk. The name must also reach git as a path: "git add -A" would
  // stage everything, and other.md would then be listed in the commit below.
  const VeskRun run = user.run({"commit", "--agent", "brisk", "-m", "dash", "--", "-A"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"show", "--format=", "--name-only", "HEAD"}), "-A");
}

// Pushes a commit to the agent's branch on the remote from a second clone.
void commit_elsewhere(const VeskUser& user, const std::string& file, const std::string& text) {
  const fs::path clone = user.home() / "elsewhere";
  // The first call makes the clone and later ones use it again. "-b a-brisk" fails unless that
  // branch is already on the remote, so the agent must have committed with sync on before. A
  // reused clone is not fetched, so its push is refused if the agent has pushed in between.
  if (!fs::exists(clone)) {
    git_ok(user.home(), {"clone", "-q", "-b", "a-brisk", user.remote().string(), "elsewhere"});
  }
  write_file(clone / file, text);
  git_ok(clone, {"add", file});
  git_ok(clone, {"commit", "-q", "-m", "elsewhere"});
  git_ok(clone, {"push", "-q", "origin", "a-brisk"});
}

TEST(Cli, SyncPullBringsInCommitsFromTheRemote) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  write_file(user.home() / "seed.md", "");
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "mine\n");
  // This commit also pushes a-brisk, which commit_elsewhere needs for its clone.
  ASSERT_EQ(user.run({"commit", "--agent", "brisk", "-m", "mine", "notes.md"}).code, 0);

  commit_elsewhere(user, "theirs.md", "from another machine\n");
  const VeskRun pull = user.run({"sync-pull", "--agent", "brisk"});
  EXPECT_EQ(pull.code, 0) << pull.err;
  // The clone started from "mine" and added one commit, so the agent is behind by exactly one, and
  // the text uses the singular.
  EXPECT_EQ(pull.out, "pulled 1 commit\n");
  EXPECT_EQ(read_file(user.worktree("brisk") / "theirs.md"), "from another machine\n");
  // The lock lives outside the worktree, and a pull makes no stash entry.
  EXPECT_TRUE(fs::exists(user.data_home() / "locks" / "brisk.lock"));
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"stash", "list"}), "");
}

TEST(Cli, SyncPullReturnsAtOnceWhileAnotherPullHoldsTheAgentsLock) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  // The test process itself plays the other pull. The lock is held for as long as `held` lives, so
  // it has to stay in scope until the command has returned.
  auto held = platform::FileLock::try_acquire(user.data_home() / "locks" / "brisk.lock");
  ASSERT_TRUE(held.ok() && held.value().has_value());

  const VeskRun pull = user.run({"sync-pull", "--agent", "brisk"});
  // A busy agent is no error: the pull says why it did nothing and exits with 0.
  EXPECT_EQ(pull.code, 0);
  EXPECT_EQ(pull.err, "");
  EXPECT_EQ(pull.out.rfind("Nothing pulled: agent brisk is busy (", 0), 0u) << pull.out;
  // It did no work: nothing was fetched.
  EXPECT_FALSE(fs::exists(user.worktree("brisk").parent_path().parent_path() / "seed" /
                          "worktrees" / "brisk" / "FETCH_HEAD"));
}

TEST(Cli, AsyncPullAndThePromptHookStartADetachedPullWhenEnabled) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  // Only agents that have a worktree are pulled.
  for (const char* id : {"brisk", "calm"}) {
    ASSERT_EQ(user.run({"worktree", "--agent", id}).code, 0);
  }

  const VeskRun async = user.run({"sync-pull-async", "--agent", "brisk"});
  EXPECT_EQ(async.code, 0);
  EXPECT_EQ(async.out, "");
  EXPECT_EQ(async.err, "");
  // The command returns before the detached pull has done its work, so the test has to wait for
  // the result.
  EXPECT_TRUE(user.wait_for_background_pull("brisk"));

  // The list names calm and not brisk, so the pull started above cannot be mistaken for the one
  // from the hook. "bad id" is no valid id and has to be passed over without keeping calm from
  // being pulled.
  write_file(user.home() / ".claude" / "LIVE_AGENT_IDS.json",
             R"({"ids":["calm","bad id"],"last_used":"calm"})");
  const VeskRun hook = user.run({"hook-prompt"}, R"({"hook_event_name":"UserPromptSubmit"})");
  EXPECT_EQ(hook.code, 0);
  EXPECT_EQ(hook.out, "");
  EXPECT_EQ(hook.err, "");
  EXPECT_TRUE(user.wait_for_background_pull("calm"));
  EXPECT_FALSE(fs::exists(user.data_home() / "locks" / "bad id.lock"));
}

TEST(Cli, NoPullStartsWhileARetryIsPending) {
  const VeskUser user;
  fs::create_directories(user.data_home());
  // The state is still "enabled" after one failure; it is the retry time in the future that closes
  // the gate.
  const nlohmann::json settings = {{"sync",
                                    {{"state", "enabled"},
                                     {"remote_url", path_text_lossy(user.remote())},
                                     {"consecutive_failures", 1},
                                     {"next_retry_after_ts", "2200-01-01T00:00:00Z"}}}};
  write_file(user.data_home() / "settings.json", settings.dump());
  const VeskRun status = user.run({"sync", "status"});
  EXPECT_NE(status.out.find("next retry: in "), std::string::npos) << status.out;
  const VeskRun pull = user.run({"sync-pull", "--agent", "brisk"});
  EXPECT_EQ(pull.code, 0);
  // Just the start is compared, since the time left after "(in " depends on when the test runs.
  EXPECT_EQ(pull.out.rfind("Nothing pulled: waiting after a failed sync until 2200-01-01 00:00 UTC "
                           "(in ",
                           0),
            0u)
      << pull.out;
  EXPECT_FALSE(fs::exists(user.worktree("brisk")));
}

TEST(Cli, MigrateMovesFlatLayoutFilesAndPrintsTheCount) {
  const VeskUser user;
  const fs::path tracked = user.data_home() / "psyches" / "tracked";
  fs::create_directories(tracked);
  // One file for each agent, of different kinds: brisk.md becomes live_context.md and calm.log
  // becomes daemon.log in the worktree of the agent named by the file. The count below is of
  // agents, here 2.
  write_file(tracked / "brisk.md", "old context\n");
  write_file(tracked / "calm.log", "old log\n");
  const VeskRun run = user.run({"migrate"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "moved 2 agents from the old flat layout into worktrees\n");
  EXPECT_EQ(read_file(user.worktree("brisk") / "live_context.md"), "old context\n");
  EXPECT_EQ(read_file(user.worktree("calm") / "daemon.log"), "old log\n");
  EXPECT_FALSE(fs::exists(tracked / "brisk.md"));

  // A second run finds nothing to move and still succeeds, so migrating can be repeated.
  const VeskRun again = user.run({"migrate"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "moved no agents: nothing is left in the old flat layout\n");
}

// Each commit holds exactly the file it named, under its own message.
void expect_one_commit_per_file(const VeskUser& user, int count) {
  // For each commit git prints the subject, an empty line and the changed names in sorted order,
  // so commit 1 reads "message 1\n\nfile1.md\n". Had it taken file0.md as well, that name would
  // come first and the search would fail.
  const std::string log =
      git_ok(user.worktree("brisk"), {"log", "--format=%s", "--name-only", "a-brisk"});
  for (int i = 0; i < count; ++i) {
    const std::string file = "file" + std::to_string(i) + ".md";
    EXPECT_NE(log.find("message " + std::to_string(i) + "\n\n" + file + "\n"), std::string::npos)
        << file << " is not alone in its own commit:\n"
        << log;
  }
}

TEST(Cli, ConcurrentCommitsOfOneAgentEachCommitTheirOwnFileAndMessage) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  constexpr int COUNT = 6;
  for (int i = 0; i < COUNT; ++i) {
    // All the files are there before the first commit starts, so a commit that staged more than
    // its own file would pick up those of the others.
    write_file(user.worktree("brisk") / ("file" + std::to_string(i) + ".md"), "contents\n");
  }
  // Sized in advance: each thread writes its own element, and the vector never grows while they
  // run.
  std::vector<VeskRun> runs(COUNT);
  {
    std::vector<std::thread> threads;
    threads.reserve(COUNT);
    for (int i = 0; i < COUNT; ++i) {
      // `i` is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, i] {
        runs[i] = user.run({"commit", "--agent", "brisk", "-m", "message " + std::to_string(i),
                            "file" + std::to_string(i) + ".md"});
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  // All six must succeed, so a commit that finds the agent busy has to wait its turn and not give
  // up.
  for (const VeskRun& run : runs) EXPECT_EQ(run.code, 0) << run.err;
  expect_one_commit_per_file(user, COUNT);
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"status", "--porcelain"}), "");
}

TEST(Cli, PullsRacingCommitsLoseNothing) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  constexpr int COUNT = 4;
  for (int i = 0; i < COUNT; ++i) {
    write_file(user.worktree("brisk") / ("file" + std::to_string(i) + ".md"), "contents\n");
  }
  // This file is named in no commit. It has to come through the pulls and commits unchanged,
  // neither committed nor stashed away.
  write_file(user.worktree("brisk") / "uncommitted.md", "keep me\n");
  std::vector<VeskRun> commits(COUNT);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < COUNT; ++i) {
      threads.emplace_back([&, i] {
        commits[i] = user.run({"commit", "--agent", "brisk", "-m", "message " + std::to_string(i),
                               "file" + std::to_string(i) + ".md"});
      });
      // The result is ignored because a pull that meets a running commit may rightly do nothing.
      threads.emplace_back([&] { (void)user.run({"sync-pull", "--agent", "brisk"}); });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (const VeskRun& run : commits) EXPECT_EQ(run.code, 0) << run.err;
  expect_one_commit_per_file(user, COUNT);
  EXPECT_EQ(read_file(user.worktree("brisk") / "uncommitted.md"), "keep me\n");
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"stash", "list"}), "");
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"status", "--porcelain"}), "?? uncommitted.md");
}

TEST(Cli, EnableWithANewRemotePointsExistingOriginsAtIt) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "calm"}).code, 0);
  ASSERT_EQ(git_ok(user.worktree("brisk"), {"remote", "get-url", "origin"}),
            user.remote().string());

  const fs::path moved = user.home() / "moved.git";
  fs::create_directories(moved);
  git_ok(moved, {"init", "-q", "--bare"});
  const VeskRun enable = user.run({"sync", "enable", "--remote", moved.string()});
  ASSERT_EQ(enable.code, 0) << enable.err;
  // The second line appears because the origins really changed; the repeated command at the end
  // leaves it out.
  EXPECT_EQ(enable.out, "sync enabled with remote " + moved.string() +
                            "\norigin of the agent worktrees now points at " + moved.string() +
                            "\n");
  // No command has run for either agent since the remote changed, so the new origin was set by
  // "sync enable" itself and not by a later commit or pull.
  for (const char* id : {"brisk", "calm"}) {
    EXPECT_EQ(git_ok(user.worktree(id), {"remote", "get-url", "origin"}), moved.string());
  }
  // Enabling the same remote again changes nothing and says nothing more.
  EXPECT_EQ(user.run({"sync", "enable", "--remote", moved.string()}).out,
            "sync enabled with remote " + moved.string() + "\n");
}

}  // namespace
}  // namespace vesk::test
