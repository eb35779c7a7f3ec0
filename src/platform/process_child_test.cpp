// Tests of the process facility that hold on every platform, against vesk_test_child (the
// test program of our own), so that no shell or system tool is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/build_paths.h"
#include "support/test_support.h"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::test::ScopedEnv;
using vesk::test::TempDir;

// The number POSIX gives SIGKILL; on Windows a child ended by terminate() reports it too.
constexpr int KILL_SIGNAL = 9;

ProcessCommand child(std::vector<std::string> steps) {
  ProcessCommand command;
  command.program = test::test_child_path();
  command.args = std::move(steps);
  return command;
}

ProcessResult run_ok(const ProcessCommand& command) {
  auto result = run_process(command);
  EXPECT_TRUE(result.ok()) << result.error().describe();
  if (!result.ok()) return {};
  return std::move(result).value();
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ProcessChild, ReportsTheExitCode) {
  EXPECT_EQ(run_ok(child({"exit", "3"})).status.code, 3);
  EXPECT_FALSE(run_ok(child({"exit", "3"})).status.success());
  EXPECT_TRUE(run_ok(child({"exit", "0"})).status.success());
}

TEST(ProcessChild, EveryArgumentArrivesUnchanged) {
  // The cases that need quoting on a Windows command line, and characters a shell would
  // expand: each must come back as it went in.
  const std::vector<std::string> cases = {
      "plain",
      "",
      "two words",
      "tab\there",
      "quote\"inside",
      "\"quoted\"",
      "trailing\\",
      "trailing space\\ ",
      "trailing\\\\",
      "back\\slash",
      "back\\\\\"quote",
      "\\\\server\\share\\",
      "$HOME",
      "%PATH%",
      "*",
      "'q'",
      "a&b|c<d>e^f",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
  };
  std::vector<std::string> steps{"args"};
  steps.insert(steps.end(), cases.begin(), cases.end());
  std::string expected;
  for (const auto& text : cases) expected += text + "\n";
  const auto result = run_ok(child(steps));
  EXPECT_EQ(result.out, expected);
  EXPECT_TRUE(result.status.success());
}

TEST(ProcessChild, AppliesEnvironmentSettingsAndRemovals) {
  ScopedEnv inherited("VESK_TEST_INHERITED", "kept");
  ScopedEnv doomed("VESK_TEST_REMOVED", "present");
  ScopedEnv replaced("VESK_TEST_REPLACED", "old");
  auto command = child({"env", "VESK_TEST_INHERITED", "env", "VESK_TEST_REMOVED", "env",
                        "VESK_TEST_REPLACED", "env", "VESK_TEST_NEW", "env", "VESK_TEST_EMPTY"});
  command.env_set = {{"VESK_TEST_REPLACED", "first"},
                     {"VESK_TEST_NEW", "a=b c \xC3\xA9"},
                     {"VESK_TEST_REPLACED", "second"},
                     {"VESK_TEST_EMPTY", ""}};
  command.env_remove = {"VESK_TEST_REMOVED"};
  EXPECT_EQ(run_ok(command).out, "kept\n<unset>\nsecond\na=b c \xC3\xA9\n\n");
}

TEST(ProcessChild, FindsTheProgramOnTheChildsPathOnly) {
  TempDir dir;
  // Windows adds ".exe" to a program name without an extension, as its shells do.
#ifdef _WIN32
  const std::string file_name = "vesk-test-tool.exe";
#else
  const std::string file_name = "vesk-test-tool";
#endif
  fs::create_directory(dir / "bin");
  fs::copy_file(test::test_child_path(), dir / "bin" / file_name);
  fs::copy_file(test::test_child_path(), dir / file_name);
  ProcessCommand command;
  command.program = "vesk-test-tool";
  command.args = {"out", "from-tool"};
  // Never from the working directory, where a copy also lies.
  command.working_dir = dir.path();
  command.env_set = {{"PATH", (dir / "missing").string()}};
  const auto missing = run_process(command);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().describe(), "spawn failed: No such file or directory");
  command.env_set = {{"PATH", (dir / "bin").string()}};
  EXPECT_EQ(run_ok(command).out, "from-tool");
}

TEST(ProcessChild, RunsInTheGivenWorkingDirectory) {
  TempDir dir;
  auto command = child({"cwd"});
  command.working_dir = dir.path();
  const auto result = run_ok(command);
  const fs::path reported = first_line(result.out);
  EXPECT_TRUE(fs::equivalent(reported, dir.path())) << reported;
}

TEST(ProcessChild, AbsentInputReadsAsEmptyAndGivenInputArrivesWhole) {
  EXPECT_EQ(run_ok(child({"count-input"})).out, "0\n");
  auto command = child({"count-input"});
  command.input = "";
  EXPECT_EQ(run_ok(command).out, "0\n");
  command.input = "three\n";
  EXPECT_EQ(run_ok(command).out, "6\n");
}

TEST(ProcessChild, FeedsLargeInputWhileDrainingOutput) {
  std::string input;
  for (int i = 0; input.size() < (1u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  input += std::string("\r\n\0\x1A", 4);  // bytes a text-mode stream would change
  auto command = child({"cat"});
  command.input = input;
  const auto result = run_ok(command);
  EXPECT_EQ(result.out.size(), input.size());
  EXPECT_TRUE(result.out == input);
  EXPECT_TRUE(result.status.success());
}

TEST(ProcessChild, ChildThatNeverReadsItsInputDoesNotHurtUs) {
  auto command = child({"close-input", "out", "done\n"});
  command.input = std::string(4u << 20, 'x');  // far more than a pipe holds
  const auto result = run_ok(command);
  EXPECT_EQ(result.out, "done\n");
  EXPECT_TRUE(result.status.success());
}

TEST(ProcessChild, DrainsBothOutputsTogether) {
  // Filling stderr before writing stdout stalls a reader that drains stdout first.
  const auto result = run_ok(child({"err-fill", "3000000", "out-fill", "2000000", "err", "end\n"}));
  EXPECT_EQ(result.out.size(), 2000000u);
  EXPECT_EQ(result.err.size(), 3000004u);
  EXPECT_TRUE(result.status.success());
}

TEST(ProcessChild, TimeLimitKillsTheChildAndEverythingItStarted) {
  // The deadline is given only once the grandchild surely runs (its id is in the log), so
  // the test does not depend on how fast processes start.
  TempDir dir;
  const auto log = dir / "started";
  auto started = ChildProcess::start(
      child({"spawn-sleeper", "60000", "log", log.string(), "ready", "sleep", "60000"}));
  ASSERT_TRUE(started.ok()) << started.error().describe();
  for (int i = 0; i < 3000 && vesk::test::read_file(log).empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(vesk::test::read_file(log), "ready\n");
  auto output = started.value().communicate(std::chrono::steady_clock::now());
  ASSERT_TRUE(output.ok()) << output.error().describe();
  EXPECT_TRUE(output.value().timed_out);
  const auto status = started.value().reap();
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status.value().code.has_value());
  EXPECT_EQ(status.value().signal, KILL_SIGNAL);
  const std::string grandchild = first_line(output.value().out);
  ASSERT_FALSE(grandchild.empty());
  EXPECT_TRUE(vesk::test::process_ends(grandchild));
}

TEST(ProcessChild, RunProcessEndsAChildPastItsTimeLimit) {
  auto command = child({"sleep", "60000"});
  command.timeout = 300ms;
  const auto result = run_ok(command);
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.status.code.has_value());
  EXPECT_EQ(result.status.signal, KILL_SIGNAL);
}

TEST(ProcessChild, ReturnsWhenTheChildEndsEvenIfADescendantHoldsItsOutput) {
  const auto result = run_ok(child({"spawn-sleeper", "60000"}));
  const std::string grandchild = first_line(result.out);
  ASSERT_FALSE(grandchild.empty());
  EXPECT_TRUE(result.status.success());
  EXPECT_FALSE(result.timed_out);
  // Still alive: the call did not wait for it.
  EXPECT_TRUE(vesk::test::process_running(grandchild));
  vesk::test::kill_process(grandchild);
}

TEST(ProcessChild, CanBeTerminatedFromAnotherThreadWhileDraining) {
  auto started = ChildProcess::start(child({"out", "begun\n", "sleep", "60000"}));
  ASSERT_TRUE(started.ok()) << started.error().describe();
  ChildProcess& process = started.value();
  std::thread killer([&process] { process.terminate(); });
  auto output = process.communicate(std::nullopt);
  killer.join();
  ASSERT_TRUE(output.ok());
  EXPECT_FALSE(output.value().timed_out);
  const auto status = process.reap();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value().signal, KILL_SIGNAL);
}

#ifdef _WIN32
// The ids a "console" line of vesk_test_child names, after "window" or "no window".
std::vector<std::string> console_ids(const std::string& line) {
  std::istringstream words(line.substr(line.find("window") + 6));
  std::vector<std::string> ids;
  for (std::string id; words >> id;) ids.push_back(id);
  return ids;
}
#endif

TEST(ProcessChild, AChildAndWhatItStartsShareOneConsoleWithoutAWindow) {
  // A child of ours has a console without a window, and a program it starts without creation
  // flags shares that console. A child without any console would have that program open a
  // console of its own, with a window on Windows. POSIX has no consoles: both say none.
  auto started = ChildProcess::start(child({"console", "plain-child-console"}));
  ASSERT_TRUE(started.ok()) << started.error().describe();
  const std::string child_id = std::to_string(started.value().id());
  auto output = started.value().communicate(std::chrono::steady_clock::now() + 60s);
  ASSERT_TRUE(output.ok()) << output.error().describe();
  ASSERT_TRUE(started.value().reap().ok());
  std::istringstream lines(output.value().out);
  std::string child_line;
  std::string grandchild_line;
  ASSERT_TRUE(std::getline(lines, child_line) && std::getline(lines, grandchild_line))
      << output.value().out;
#ifdef _WIN32
  EXPECT_EQ(child_line, "no window " + child_id);
  EXPECT_EQ(grandchild_line.rfind("no window ", 0), 0u) << grandchild_line;
  const std::vector<std::string> sharing = console_ids(grandchild_line);
  EXPECT_EQ(sharing.size(), 2u) << grandchild_line;
  EXPECT_NE(std::find(sharing.begin(), sharing.end(), child_id), sharing.end()) << grandchild_line;
#else
  EXPECT_EQ(child_line, "no window none");
  EXPECT_EQ(grandchild_line, "no window none");
#endif
}

TEST(ProcessChild, DetachedChildRunsOnWithoutUs) {
  TempDir dir;
  const auto log = dir / "calls";
  auto command = child({"log", log.string(), "detached", "out", "ignored"});
  command.stdout_mode = StreamMode::Pipe;  // ignored: a detached child gets the null device
  ASSERT_TRUE(spawn_detached(command).ok());
  for (int i = 0; i < 1000 && vesk::test::read_file(log).empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(vesk::test::read_file(log), "detached\n");
}

}  // namespace
}  // namespace vesk::platform
