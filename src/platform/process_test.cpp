// Tests of the process facility against real child processes (sh and coreutils).
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/test_support.h"

// These tests probe POSIX details (sh, signals, process groups and sessions, /proc); what
// holds on every platform (arguments, environment, PATH, working directory, input, draining,
// time limits, terminating) is tested once, through vesk_test_child, in
// process_child_test.cpp.
#ifndef _WIN32
namespace vesk::platform {
namespace {

using namespace std::chrono_literals;
using vesk::test::ScopedEnv;
using vesk::test::TempDir;

ProcessCommand shell(std::string script) {
  ProcessCommand command;
  command.program = "sh";
  command.args = {"-c", std::move(script)};
  return command;
}

ProcessResult run_ok(const ProcessCommand& command) {
  auto result = run_process(command);
  EXPECT_TRUE(result.ok()) << result.error().describe();
  if (!result.ok()) return {};
  return std::move(result).value();
}

using vesk::test::kill_process;
using vesk::test::process_ends;
using vesk::test::process_running;

TEST(Process, ReportsExitCodeOrEndingSignal) {
  const auto exited = run_ok(shell("exit 3"));
  EXPECT_EQ(exited.status.code, 3);
  EXPECT_FALSE(exited.status.success());

  const auto signalled = run_ok(shell("kill -TERM $$"));
  EXPECT_FALSE(signalled.status.code.has_value());
  EXPECT_EQ(signalled.status.signal, SIGTERM);

  EXPECT_TRUE(run_ok(shell("exit 0")).status.success());
}

TEST(Process, MissingProgramIsASpawnFailure) {
  ProcessCommand command;
  command.program = "vesk-no-such-program-anywhere";
  const auto result = run_process(command);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ProcessError::Kind::SpawnFailed);
  EXPECT_EQ(result.error().describe(), "spawn failed: No such file or directory");
}

TEST(Process, StreamModesGiveAPipeTheNullDeviceOrOurOwnStream) {
  // The shell's own streams ($$), probed from command substitutions so that no redirection
  // of the shell's touches them.
  auto command = shell(
      "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2); "
      "printf '%s\\n%s\\n%s\\n' \"$a\" \"$b\" \"$c\" >&2");
  command.stdin_mode = StreamMode::Null;
  command.stdout_mode = StreamMode::Null;
  command.stderr_mode = StreamMode::Pipe;
  const auto result = run_ok(command);
  std::istringstream lines(result.err);
  std::string in, out, err;
  std::getline(lines, in);
  std::getline(lines, out);
  std::getline(lines, err);
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(out, "/dev/null");
  EXPECT_EQ(err.rfind("pipe:", 0), 0u) << err;
  EXPECT_TRUE(result.out.empty());

  // Inherited: the child writes straight into a stream of ours, so nothing is captured.
  auto inherit = shell("exit 0");
  inherit.stdout_mode = StreamMode::Inherit;
  inherit.stderr_mode = StreamMode::Inherit;
  const auto inherited = run_ok(inherit);
  EXPECT_TRUE(inherited.out.empty());
  EXPECT_TRUE(inherited.status.success());
}

TEST(Process, AbsentInputGivesTheNullDeviceAndEmptyInputAClosedPipe) {
  auto command = shell("readlink /proc/$$/fd/0; cat | wc -c");
  const auto absent = run_ok(command);
  EXPECT_EQ(absent.out, "/dev/null\n0\n");

  command.input = "";
  const auto empty = run_ok(command);
  EXPECT_EQ(empty.out.rfind("pipe:", 0), 0u) << empty.out;
  EXPECT_NE(empty.out.find("\n0\n"), std::string::npos) << empty.out;
}

TEST(Process, ChildLeadsItsOwnGroupUnlessItSharesOurInputWithoutALimit) {
  // Prints the shell's process id and its process group id.
  const std::string probe = "set -- $(cat /proc/$$/stat); echo \"$1 $5\"";
  auto leads = [](const ProcessResult& result) {
    std::istringstream fields(result.out);
    std::string pid, group;
    fields >> pid >> group;
    EXPECT_FALSE(pid.empty());
    return pid == group;
  };
  auto command = shell(probe);
  EXPECT_TRUE(leads(run_ok(command)));
  command.stdin_mode = StreamMode::Inherit;
  EXPECT_FALSE(leads(run_ok(command)));  // may read a terminal: stays in our foreground group
  command.timeout = 30s;
  EXPECT_TRUE(leads(run_ok(command)));
}

TEST(Process, TimeLimitHoldsWhenADescendantLeftTheGroup) {
  // The grandchild moves to its own session, out of reach of the group kill, and keeps
  // stdout open for a minute.
  auto command = shell("setsid sh -c 'echo $$; exec sleep 60' & sleep 60");
  command.timeout = 1s;
  const auto result = run_ok(command);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.status.signal, SIGKILL);
  const std::string escaped = result.out.substr(0, result.out.find('\n'));
  ASSERT_FALSE(escaped.empty());
  EXPECT_TRUE(process_running(escaped));
  kill_process(escaped);
}

TEST(Process, ConcurrentSpawnsNeverLeakDescriptorsIntoOtherChildren) {
  // Each child lists the descriptors its shell holds. Whatever this test process itself
  // passes on shows in a lone run first; a pipe made by another thread's spawn would show up
  // as an extra entry.
  auto command = shell("ls /proc/$$/fd");
  command.input = "x";
  const std::string baseline = run_ok(command).out;
  ASSERT_EQ(baseline.rfind("0\n1\n", 0), 0u) << baseline;
  std::vector<std::string> failures[4];
  std::vector<std::thread> threads;
  for (auto& thread_failures : failures) {
    threads.emplace_back([&thread_failures, &command, &baseline] {
      for (int i = 0; i < 15; ++i) {
        auto result = run_process(command);
        if (!result.ok()) {
          thread_failures.push_back(result.error().describe());
        } else if (result.value().out != baseline) {
          thread_failures.push_back(result.value().out);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& thread_failures : failures) {
    EXPECT_TRUE(thread_failures.empty()) << thread_failures.front() << "instead of\n" << baseline;
  }
}

TEST(Process, DetachedChildRunsInItsOwnSessionWithNullStreams) {
  TempDir dir;
  const auto report = dir / "report";
  ProcessCommand command = shell(
      "set -- $(cat /proc/$$/stat); r=\"$1 $6 $(readlink /proc/$$/fd/0) "
      "$(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\"; "
      "echo \"$r\" > '" +
      (dir / "partial").string() + "'; mv '" + (dir / "partial").string() + "' '" +
      report.string() + "'");
  command.stdout_mode = StreamMode::Pipe;  // ignored: a detached child gets the null device
  ASSERT_TRUE(spawn_detached(command).ok());
  for (int i = 0; i < 1000 && !std::filesystem::exists(report); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::istringstream fields(vesk::test::read_file(report));
  std::string pid, session, in, out, err;
  fields >> pid >> session >> in >> out >> err;
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(session, pid);  // it leads its own session
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(out, "/dev/null");
  EXPECT_EQ(err, "/dev/null");
}

TEST(Process, AChildWithoutTerminalLeadsItsOwnSessionAndDumpsNoCore) {
  ProcessCommand command = shell("set -- $(cat /proc/$$/stat); echo \"$1 $6 $(ulimit -c)\"");
  command.no_terminal = true;
  command.no_core_dump = true;
  const auto run = run_process(command);
  ASSERT_TRUE(run.ok()) << run.error().describe();
  std::istringstream fields(run.value().out);
  std::string pid, session, core;
  fields >> pid >> session >> core;
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(session, pid);  // a session of its own: no controlling terminal to open
  EXPECT_EQ(core, "0");
  // This process keeps its own limit; a plain child shares our session.
  const auto plain = run_process(shell("set -- $(cat /proc/$$/stat); echo $6"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(std::stoi(plain.value().out), ::getsid(0));
}

TEST(Process, OutputPastTheCapIsDrainedAndOnlyItsStartAndEndAreKept) {
  // Ten megabytes on each stream: without draining, the child would block on a full pipe.
  ProcessCommand command = shell(
      "echo first; head -c 10000000 /dev/zero | tr '\\0' x; echo; echo last; "
      "(echo first; head -c 10000000 /dev/zero | tr '\\0' y; echo; echo last) >&2");
  command.output_cap = 1 << 20;
  const auto run = run_process(command);
  ASSERT_TRUE(run.ok()) << run.error().describe();
  EXPECT_TRUE(run.value().status.success());
  for (const std::string* text : {&run.value().out, &run.value().err}) {
    EXPECT_LE(text->size(), std::size_t{1} << 20);
    EXPECT_TRUE(text->starts_with("first\n")) << text->substr(0, 20);
    EXPECT_TRUE(text->ends_with("\nlast\n")) << text->substr(text->size() - 20);
  }
}

TEST(Process, DetachedSpawnOfAMissingProgramFails) {
  ProcessCommand command;
  command.program = "vesk-no-such-program-anywhere";
  const auto result = spawn_detached(command);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ProcessError::Kind::SpawnFailed);
}

}  // namespace
}  // namespace vesk::platform
#endif  // _WIN32
