// Tests of the sync_noop sandbox fixture (the marker check, the host files written into the
// sandbox, the environment the vesk child gets), of the scenarios that run the tool, held
// against stand-in tools that misbehave, and of the sync_noop program, run as a child.
#include "sync_noop.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "support/stand_in_program.h"
#include "support/test_support.h"
#include "sync_fixtures.h"
#include "sync_noop_post_commit_scenario.h"
#include "sync_noop_tool_scenarios.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/sync_settings.h"

namespace vesk::test {
namespace {

// Each row is checked by plain substring search, so a harmless sentence fires as well as a real
// command: "no rebase state" contains "rebase". The near misses pin the exact spelling: "fetch
// origin" has two spaces where the marker has one, and "gitfetch" has none.
TEST(SyncNoopFixture, SyncFiredFindsEachMarkerAsAnExactCaseSensitiveSubstring) {
  struct Case {
    std::string text;
    bool fired;
  };
  const Case cases[] = {
      {"", false},
      {"all quiet\n", false},
      {"vesk sync-pull --agent brisk", true},
      {"From x\n * branch a-brisk -> FETCH_HEAD (fetch origin)", true},
      {"no rebase state", true},
      {"nothing to unrebased here", true},  // inside a longer word
      {"Rebase", false},                    // case differs
      {"push origin a-brisk", true},
      {"running git fetch", true},
      {"running git push", true},
      {"reason: remote-404", true},
      {"state FAILING", true},
      {"state failing", false},  // lower case is not the marker
      {"sync pull", false},
      {"fetch  origin", false},
      {"gitfetch", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sync_fired(c.text), c.fired) << "text: \"" << c.text << "\"";
  }
}

TEST(SyncNoopFixture, SettingsTextIsOneLineOfJsonWithSlashedPaths) {
  // The path is a literal Windows one, so the change from backslashes to slashes is exercised on
  // every platform, even where the built executable's own path has no backslash.
  const std::string text = sandbox_settings_text(R"(C:\out\vesk.exe)");
  EXPECT_EQ(text, R"({"env":{"VESK":"C:/out/vesk.exe","LIVE":"C:/out/vesk.exe live"},"hooks":{}})");

  // The second sample depends on where the build put vesk, so it can't be compared with a fixed
  // text; the properties of the format are checked on both instead.
  for (const std::string& sample : {text, sandbox_settings_text(cli_exe_path())}) {
    EXPECT_EQ(sample.find('\n'), std::string::npos);
    EXPECT_EQ(sample.find('\\'), std::string::npos);
    // With exceptions turned off, malformed JSON comes back as a discarded value, for which
    // is_object() is false. The assertion then stops the test before a field is read.
    const auto parsed = nlohmann::ordered_json::parse(sample, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << sample;
    EXPECT_EQ(parsed["hooks"], nlohmann::ordered_json::object());
    const std::string vesk = parsed["env"]["VESK"];
    EXPECT_EQ(parsed["env"]["LIVE"], vesk + " live");
  }
}

TEST(SyncNoopFixture, PrepareSandboxWritesExactlyTheTwoHostFiles) {
  const TempDir sandbox;
  ASSERT_NO_FATAL_FAILURE(prepare_sandbox(sandbox.path()));

  // The expected text comes from the same function that the fixture's settings come from, so this
  // checks that it reached the file unchanged. The shape of the text is pinned by the test before.
  EXPECT_EQ(read_file(sandbox / ".claude" / "settings.json"),
            sandbox_settings_text(cli_exe_path()));
  EXPECT_EQ(read_file(sandbox / ".claude" / "LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");
  // The 25 characters are exactly those of the literal above, so the text has no trailing newline.
  EXPECT_EQ(LIVE_AGENT_IDS_TEXT.size(), 25u);

  // The recursive iterator yields directories as well as files but not the starting directory
  // itself, so one directory holding two files gives 1 + 2 = 3. A stray file or an early data home
  // would raise the count.
  std::size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(sandbox.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // .claude and its two files; the data home is not created

  // A second run truncates and rewrites; an existing directory is fine.
  write_file(sandbox / ".claude" / "settings.json", std::string(500, 'x'));
  // The file now holds 500 x's. A write that did not truncate would leave the tail of them after
  // any shorter settings text, and the comparison below would fail.
  ASSERT_NO_FATAL_FAILURE(prepare_sandbox(sandbox.path()));
  EXPECT_EQ(read_file(sandbox / ".claude" / "settings.json"),
            sandbox_settings_text(cli_exe_path()));
}

// A regular file takes the place of the home directory, so .claude cannot be created below it. The
// write fails on every platform without any change of permissions.
TEST(SyncNoopFixture, PrepareSandboxStopsTheTestWhenItCannotWrite) {
  // EXPECT_FATAL_FAILURE runs its statement inside a static member function of a local class,
  // which cannot use this test's ordinary local variables. A static pointer is how the statement
  // reaches the directory.
  static TempDir* sandbox = nullptr;
  TempDir dir;
  sandbox = &dir;
  write_file(dir / "blocker", "a file where the home should be");
  EXPECT_FATAL_FAILURE(prepare_sandbox(sandbox->path() / "blocker"), "unexpected error: ");
  // The pointer is static and outlives `dir`, so it is cleared before the directory object goes
  // away.
  sandbox = nullptr;
}

// The three variables set in this process cover the three cases for a child: ZEM_TRACE must be
// removed, ZEM_HOME must be replaced by the sandbox's own, and an unrelated variable must be
// inherited.
TEST(SyncNoopFixture, CliCommandGivesTheChildTheSandboxEnvironmentWithoutTrace) {
  const TempDir sandbox;
  const ScopedEnv trace("ZEM_TRACE", "1");
  const ScopedEnv outer_home("ZEM_HOME", "/somewhere/else");
  const ScopedEnv kept("VESK_FIXTURE_PROBE", "kept");

  platform::ProcessCommand command = cli_command(sandbox.path());
  EXPECT_EQ(command.program, cli_exe_path());
  // The fixture decides the program and the environment. Arguments, input, time limit and working
  // directory stay unset, so a caller that needs one must fill it in before the run.
  EXPECT_TRUE(command.args.empty());
  EXPECT_FALSE(command.input.has_value());
  EXPECT_FALSE(command.timeout.has_value());
  EXPECT_FALSE(command.working_dir.has_value());

  // The test helper, with the same environment changes, prints what a child gets.
  command.program = test_child_path();
  // The program is swapped only after the checks above, so the environment changes are the ones
  // made for vesk. The arguments are pairs of "env" and a name, and each pair prints one line,
  // giving the five lines expected below in the same order.
  command.args = {"env",      "HOME", "env",       "USERPROFILE", "env",
                  "ZEM_HOME", "env",  "ZEM_TRACE", "env",         "VESK_FIXTURE_PROBE"};
  const auto run = platform::run_process(command);
  ASSERT_TRUE(run.ok()) << run.error().describe();
  const std::string home = path_text_lossy(sandbox.path());
  EXPECT_EQ(run.value().out, home + "\n" + home + "\n" + path_text_lossy(sandbox.path() / ".zem") +
                                 "\n<unset>\nkept\n");
}

// The messages of the failures `scenario` records against `tool`, in order; each one must
// stop the scenario. Recorded here instead of failing this test.
std::vector<std::string> failures_against(void (*scenario)(const ToolUnderTest&),
                                          const ToolUnderTest& tool) {
  ::testing::TestPartResultArray results;
  {
    // The inner block matters: when the reporter is destroyed, failures go to the running test
    // again, so the checks after the block count for real. A fatal failure in the scenario merely
    // returns from the scenario's function, so control comes back here.
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    scenario(tool);
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& result = results.GetTestPartResult(i);
    // A non-fatal failure would let the scenario carry on after a broken promise and report later
    // checks that no longer mean anything.
    EXPECT_TRUE(result.fatally_failed()) << result.message();
    messages.emplace_back(result.message());
  }
  return messages;
}

TEST(SyncNoopScenarios, AToolThatBreaksAPromiseFailsItsScenarioWithThatPromisesMessage) {
  using Scenario = void (*)(const ToolUnderTest&);
  // A function pointer carries no default argument, so every call through it has to name the tool
  // to run.
  const Scenario async_pull = async_pull_subcommand_is_silent;
  const Scenario hook_prompt = hook_prompt_subcommand_is_silent;
  // The expected fragments join GoogleTest's printed values to the scenario's message, so they pin
  // both. For an exit code of 1, the text is "Which is: 1", then the literal 0, then this
  // sentence. A literal written 0u gets a "Which is: 0" line of its own because its spelling
  // differs from its value.
  const std::string exit_0 = "sync-pull-async must always exit 0 (D-14 fire-and-forget)";
  const std::string hook_exit_0 = "hook-prompt must exit 0 on the no-op path";
  struct Case {
    std::string label;
    Scenario scenario;
    std::vector<std::string> steps;  // of the stand-in tool
    std::string failure;             // in the one failure's message; empty: the scenario passes
    // One row overrides this with 300 ms while its tool sleeps far longer. It expects code -1, the
    // value for a run that gave no exit code.
    std::chrono::nanoseconds time_limit = CLI_TIMEOUT;
  };
  // The marker on stdout passes because the scenarios look for markers on stderr. The same text on
  // stderr fails, harmless or not. In the hook prompt rows, a failure reason without a count gets
  // past the count check and so reaches the check of the reason, while the time fields alone are
  // accepted.
  const Case cases[] = {
      {"async pull: quiet", async_pull, {"exit", "0"}, ""},
      {"async pull: a marker on stdout only", async_pull, {"out", "no rebase state\n"}, ""},
      {"async pull: exit 1, clean stderr",
       async_pull,
       {"exit", "1"},
       "Which is: 1\n  0\n" + exit_0},
      {"async pull: a marker in a harmless note",
       async_pull,
       {"err", "no rebase state\n"},
       "no-op sync-pull-async must fire NO sync subprocess; got stderr: no rebase state\n"},
      {"async pull: rebase state left in the agent's worktree",
       async_pull,
       {"write-under", "ZEM_HOME", "psyches/tracked/agents/brisk/.git/rebase-merge/done", "x"},
       "no rebase state expected after a no-op async pull"},
      {"async pull: past its time limit",
       async_pull,
       {"sleep", "60000"},
       "Which is: -1\n  0\n" + exit_0,
       std::chrono::milliseconds(300)},
      {"hook prompt: reads the event, quiet", hook_prompt, {"count-input"}, ""},
      {"hook prompt: only the time fields of a failure",
       hook_prompt,
       {"write-under", "ZEM_HOME", "settings.json",
        R"({"sync":{"last_failure_ts":"2026-01-02T03:04:05Z",)"
        R"("next_retry_after_ts":"2026-01-02T03:09:05Z"}})"},
       ""},
      {"hook prompt: exit 1, clean stderr",
       hook_prompt,
       {"exit", "1"},
       "Which is: 1\n  0\n" + hook_exit_0},
      {"hook prompt: FAILING on stderr, exit 0",
       hook_prompt,
       {"err", "state FAILING"},
       "no-op hook-prompt must fire NO sync subprocess; got stderr: state FAILING"},
      {"hook prompt: a failure counted",
       hook_prompt,
       {"write-under", "ZEM_HOME", "settings.json",
        R"({"sync":{"consecutive_failures":1,"last_failure_reason":"no-remote"}})"},
       "Which is: 1\n  0u\n    Which is: 0\nhook-prompt no-op must not record any sync failure"},
      {"hook prompt: a failure reason, no count",
       hook_prompt,
       {"write-under", "ZEM_HOME", "settings.json",
        R"({"sync":{"last_failure_reason":"no-remote"}})"},
       "no sync failure reason expected on no-op hook-prompt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const StandInProgram tool("vesk", c.steps);
    const std::vector<std::string> failures =
        failures_against(c.scenario, {path_text_lossy(tool.program()), c.time_limit});
    if (c.failure.empty()) {
      EXPECT_EQ(failures, std::vector<std::string>{});
    } else {
      // One failure is expected because the first fatal check ends the scenario. This check is
      // non-fatal so that the remaining rows still run, which is why the list is tested for
      // emptiness before its first element is read.
      EXPECT_EQ(failures.size(), 1u) << ::testing::PrintToString(failures);
      if (!failures.empty()) {
        EXPECT_NE(failures[0].find(c.failure), std::string::npos) << failures[0];
      }
    }
  }
}

// A stand-in of the commit road: the library's own commit, then `breaks` in the agent's
// worktree, as a library that misbehaved would.
LibraryUnderTest breaking(const std::function<void(const fs::path& worktree)>& breaks) {
  // The function is captured by value because the returned object keeps it and calls it later,
  // after the argument passed here is gone.
  return {[breaks](std::string_view agent_id, const std::vector<std::string>& files,
                   std::string_view message) {
    // The real commit runs first and its result is returned unchanged, so the scenario gets past
    // its check of the commit and the failure comes from the damage done afterwards.
    auto committed = commit_agent_payload(agent_id, files, message);
    breaks(agent_dir(agent_id));
    return committed;
  }};
}

// Records a sync failure the way bookkeeping would, with `change`.
void record(const std::function<void(SyncSettings&)>& change) {
  // A failed assertion here leaves only this helper. It is raised while the scenario's failures
  // are being intercepted, so it lands first in the list and the row fails on a message that does
  // not match.
  ASSERT_TRUE(update_sync_settings(change).ok());
}

TEST(SyncNoopScenarios, ALibraryThatBreaksAPromiseFailsThePostCommitScenarioWithItsMessage) {
  // Without git the scenario skips itself, and GoogleTest reports a skip through the same reporter
  // as a failure. Each row would then see an unexpected result, so the whole test is skipped
  // first.
  if (!git_available()) GTEST_SKIP() << "the post-commit scenario needs git";
  struct Case {
    std::string label;
    LibraryUnderTest library;
    std::string failure;  // in the one failure's message; empty: the scenario passes
  };
  // Each row damages one thing and leaves the rest as the commit left it. The scenario checks in a
  // fixed order, so a row that sets only the failure time passes the count check and stops at its
  // own.
  const std::vector<Case> cases = {
      {"the library's own commit", LibraryUnderTest{}, ""},
      {"an origin wired", breaking([](const fs::path& worktree) {
         git_ok(worktree, {"remote", "add", "origin", "/nowhere.git"});
       }),
       "state=Unset must NOT wire an origin remote on the agent worktree"},
      {"a failure counted", breaking([](const fs::path&) {
         record([](SyncSettings& settings) { settings.consecutive_failures = 1; });
       }),
       "no failures expected on no-op path"},
      {"a failure time kept", breaking([](const fs::path&) {
         record([](SyncSettings& settings) { settings.last_failure_ts = "2026-01-02T03:04:05Z"; });
       }),
       "last_failure_ts must stay None"},
      {"a failure reason kept", breaking([](const fs::path&) {
         record([](SyncSettings& settings) { settings.last_failure_reason = "timeout"; });
       }),
       "last_failure_reason must stay None"},
      {"a retry time set", breaking([](const fs::path&) {
         record(
             [](SyncSettings& settings) { settings.next_retry_after_ts = "2026-01-02T03:09:05Z"; });
       }),
       "next_retry_after_ts must stay None"},
      {"rebase state left", breaking([](const fs::path& worktree) {
         // Git is asked for its directory because in a linked worktree .git is a file that points
         // elsewhere, and nothing can be created below a file.
         fs::create_directories(fs::path(git_ok(worktree, {"rev-parse", "--absolute-git-dir"})) /
                                "rebase-merge");
       }),
       "no rebase-merge state expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::testing::TestPartResultArray results;
    {
      const ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      // The scenario makes its own sandbox and data home on each call, so damage from one row does
      // not carry over to the next.
      post_commit_does_not_wire_origin(c.library);
    }
    std::vector<std::string> failures;
    for (int i = 0; i < results.size(); ++i) {
      failures.emplace_back(results.GetTestPartResult(i).message());
    }
    if (c.failure.empty()) {
      EXPECT_EQ(failures, std::vector<std::string>{});
      continue;
    }
    // This one is fatal because the next line reads the first element, so a scenario that wrongly
    // passes also ends the remaining rows.
    ASSERT_FALSE(failures.empty()) << "the scenario passed";
    EXPECT_NE(failures[0].find(c.failure), std::string::npos) << failures[0];
  }
}

// These must equal the test names in the sync_noop program. They serve both as selections passed
// to it and as the expected output, and the tests below list them in the order the program
// declares them.
constexpr std::string_view ASYNC_PULL = "sync_noop_async_pull_subcommand_is_silent";
constexpr std::string_view HOOK_PROMPT = "sync_noop_hook_prompt_subcommand_is_silent";
constexpr std::string_view POST_COMMIT = "sync_noop_post_commit_does_not_wire_origin";

// GoogleTest prints and filters by suite and test name joined with a dot, so the bare name becomes
// "SyncNoop." followed by itself.
std::string full_name(std::string_view bare_name) { return "SyncNoop." + std::string(bare_name); }

// A code of -1 means that the program could not be started or ended without an exit code, so a
// check for 0 or 1 fails in both cases.
struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the built sync_noop program with `args`. GoogleTest settings that this process may
// have in its environment are kept from the child; `env` is set on top.
ProgramRun run_sync_noop(const std::vector<std::string>& args,
                         std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::ProcessCommand command;
  command.program = sync_noop_exe_path();
  command.args = args;
  for (const char* name :
       {"GTEST_FILTER", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_COLOR", "GTEST_BRIEF",
        "GTEST_REPEAT", "GTEST_SHUFFLE", "GTEST_ALSO_RUN_DISABLED_TESTS"}) {
    // A name the caller sets is left out of the removals, so no variable is both removed and set.
    // The test that selects through GTEST_FILTER depends on this.
    const bool set_here = std::any_of(env.begin(), env.end(),
                                      [&](const auto& variable) { return variable.first == name; });
    if (!set_here) command.env_remove.push_back(name);
  }
  command.env_set = std::move(env);
  command.input = std::string();
  command.timeout = std::chrono::seconds(120);
  const auto run = platform::run_process(command);
  if (!run.ok()) {
    // A fatal assertion needs a function that returns void, so the failure is recorded as
    // non-fatal and an empty run is returned.
    ADD_FAILURE() << "failed to run sync_noop: " << run.error().describe();
    return {};
  }
  return {run.value().status.code.value_or(-1), run.value().out, run.value().err};
}

// The names after GoogleTest's lines that begin with `tag` ("[ RUN      ]", "[       OK ]",
// "[  SKIPPED ]"), in order, without the time that follows a result. A result is the line
// with that time; the closing summary repeats some tags without one.
std::vector<std::string> names_tagged(const std::string& out, std::string_view tag) {
  const bool result = tag != "[ RUN      ]";
  std::vector<std::string> names;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with(tag)) continue;
    if (result && !line.ends_with(" ms)")) continue;
    // The tag is 12 characters and a space follows it, so the name starts at index 13. The cut at
    // the next space turns "SyncNoop.x (5 ms)" into "SyncNoop.x"; a line without a time has no
    // such space and is kept whole.
    std::string name = line.substr(tag.size() + 1);
    name = name.substr(0, name.find(' '));
    names.push_back(name);
  }
  return names;
}

// The result line a scenario's run ends with. The post-commit scenario needs git and is
// reported as skipped where none can be run (the Windows leg here has none); the others
// need nothing and pass.
std::string_view result_tag(std::string_view scenario) {
  // Git is looked up in this process, so the answer holds for a child that inherits the same PATH.
  // The test that replaces PATH writes out its expected names instead.
  return scenario == POST_COMMIT && !git_available() ? "[  SKIPPED ]" : "[       OK ]";
}

TEST(SyncNoopProgram, EachBareNameSelectsExactlyThatScenario) {
  for (std::string_view bare : {ASYNC_PULL, HOOK_PROMPT, POST_COMMIT}) {
    const std::string name(bare);
    struct Form {
      std::string label;
      std::vector<std::string> args;
      std::vector<std::pair<std::string, std::string>> env;
    };
    // GoogleTest matches a filter against the full name, so a bare name without wildcards would
    // select nothing by itself. These forms require the program to accept it as an argument, an
    // option and a variable, and to treat all of them like the full name.
    const Form forms[] = {
        {"plain argument", {name}, {}},
        {"filter option", {"--gtest_filter=" + name}, {}},
        {"filter variable", {}, {{"GTEST_FILTER", name}}},
        {"full name, as test discovery passes it", {"--gtest_filter=" + full_name(name)}, {}},
    };
    for (const Form& form : forms) {
      SCOPED_TRACE(name + " as " + form.label);
      const ProgramRun run = run_sync_noop(form.args, form.env);
      EXPECT_EQ(run.code, 0) << run.out << run.err;
      const std::vector<std::string> only{full_name(name)};
      EXPECT_EQ(names_tagged(run.out, "[ RUN      ]"), only) << run.out;
      EXPECT_EQ(names_tagged(run.out, result_tag(name)), only) << run.out;
      // A skipped test is not counted as passed, so the summary then says 0 tests although the
      // exit code is still 0.
      const bool skipped = result_tag(name) == "[  SKIPPED ]";
      EXPECT_NE(run.out.find(skipped ? "[  PASSED  ] 0 tests." : "[  PASSED  ] 1 test."),
                std::string::npos)
          << run.out;
    }
  }
}

TEST(SyncNoopProgram, ASelectionOfNoScenarioFailsWithOneLineAndRunsNothing) {
  const std::string tail = "; none was run (--gtest_list_tests lists them)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The filter with a leading minus excludes everything: two names end in _is_silent and the third
  // in origin. The row with both a filter and a name shows that the two must agree, as each alone
  // matches a scenario but none matches both. Asking for the list does not excuse an empty
  // selection either.
  const Case cases[] = {
      {{"--gtest_filter=nothing"}, "no scenario matched the filter \"nothing\"" + tail},
      {{"nothing"}, "no scenario matched the name \"nothing\"" + tail},
      {{"--gtest_filter="}, "no scenario matched the filter \"\"" + tail},
      {{"--gtest_filter=-*_is_silent:*origin"},
       "no scenario matched the filter \"-*_is_silent:*origin\"" + tail},
      {{"SyncNoop"}, "no scenario matched the name \"SyncNoop\"" + tail},
      {{"--verbose"}, "no scenario matched the name \"--verbose\"" + tail},
      {{"--gtest_filter=*hook*", std::string(ASYNC_PULL)},
       "no scenario matched the filter \"*hook*\" and the name \"" + std::string(ASYNC_PULL) +
           "\"" + tail},
      {{"--gtest_list_tests", "--gtest_filter=nothing"},
       "no scenario matched the filter \"nothing\"" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramRun run = run_sync_noop(c.args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, c.err);
    // Empty output shows that the program stopped before GoogleTest printed its first banner.
    EXPECT_EQ(run.out, "");
  }
}

TEST(SyncNoopProgram, WithoutASelectionRunsTheThreeScenariosInTheirOrder) {
  const ProgramRun run = run_sync_noop({});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  const std::vector<std::string> all{full_name(ASYNC_PULL), full_name(HOOK_PROMPT),
                                     full_name(POST_COMMIT)};
  EXPECT_EQ(names_tagged(run.out, "[ RUN      ]"), all) << run.out;
  // The expected list has three names where git can be run and two where it cannot, and the
  // summary count is taken from its size.
  std::vector<std::string> passed;
  for (std::string_view scenario : {ASYNC_PULL, HOOK_PROMPT, POST_COMMIT}) {
    if (result_tag(scenario) == "[       OK ]") passed.push_back(full_name(scenario));
  }
  EXPECT_EQ(names_tagged(run.out, "[       OK ]"), passed) << run.out;
  EXPECT_NE(run.out.find("[  PASSED  ] " + std::to_string(passed.size()) +
                         (passed.size() == 1 ? " test." : " tests.")),
            std::string::npos)
      << run.out;
  // GoogleTest prints this note when a filter other than the match-all one is in force, so its
  // absence shows that a plain run is not narrowed behind the user's back.
  EXPECT_EQ(run.out.find("Note: Google Test filter"), std::string::npos) << run.out;
}

TEST(SyncNoopProgram, WithoutGitOnPathOnlyTheSkipLineReachesStderrAndTheRunPasses) {
  const TempDir empty;
  // PATH is replaced by an empty directory, so the child's search for git finds nothing, whatever
  // this machine has installed.
  const ProgramRun run = run_sync_noop({}, {{"PATH", path_text_lossy(empty.path())}});
  EXPECT_EQ(run.err, "skip sync_noop_post_commit_does_not_wire_origin: git not on PATH\n");
  EXPECT_EQ(run.code, 0) << run.out;
  // The other two scenarios still run and pass; they need no git of their own.
  EXPECT_EQ(names_tagged(run.out, "[ RUN      ]"),
            (std::vector<std::string>{full_name(ASYNC_PULL), full_name(HOOK_PROMPT),
                                      full_name(POST_COMMIT)}))
      << run.out;
  EXPECT_EQ(names_tagged(run.out, "[       OK ]"),
            (std::vector<std::string>{full_name(ASYNC_PULL), full_name(HOOK_PROMPT)}))
      << run.out;
}

TEST(SyncNoopProgram, ListsTheThreeScenariosForTestDiscovery) {
  const ProgramRun run = run_sync_noop({"--gtest_list_tests"});
  EXPECT_EQ(run.code, 0) << run.err;
  // The whole output is compared, so adding, renaming or reordering a scenario has to be matched
  // here.
  EXPECT_EQ(run.out, "SyncNoop.\n  " + std::string(ASYNC_PULL) + "\n  " + std::string(HOOK_PROMPT) +
                         "\n  " + std::string(POST_COMMIT) + "\n");
}

TEST(SyncNoopProgram, HelpRunsNothingAndSucceeds) {
  // GoogleTest answers an unknown option with its own prefix by printing the help, so both
  // spellings take the same path. The filter matches nothing and would otherwise give exit code 1;
  // the 0 shows that help comes before the check of the selection.
  for (const std::string help : {"--help", "--gtest_no_such_flag"}) {
    SCOPED_TRACE(help);
    const ProgramRun run = run_sync_noop({help, "--gtest_filter=nothing"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("--gtest_filter="), std::string::npos) << run.out;
    EXPECT_TRUE(names_tagged(run.out, "[ RUN      ]").empty()) << run.out;
  }
}

}  // namespace
}  // namespace vesk::test
