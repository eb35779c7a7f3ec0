// The process facility leaks no handle (file descriptor): none stays behind in this process
// after its children, and none of one child's pipes reaches another child started at the
// same time. Both are counted, not inferred: helper/handle_count.h counts this process's
// handles and vesk_test_child's "handles" step reports the child's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "helper/handle_count.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "support/test_support.h"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::test::open_handle_count;
using vesk::test::TempDir;

constexpr int THREADS = 4;
constexpr int ROUNDS = 2;
// A child that reads its input to the end never ends while a leaked copy of the input's write
// end lives on; the limit makes that a failure instead of a hang.
constexpr auto READER_LIMIT = std::chrono::seconds{20};

ProcessCommand child(std::vector<std::string> steps) {
  ProcessCommand command;
  command.program = test::test_child_path();
  command.args = std::move(steps);
  return command;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Failures seen on the worker threads, reported on the test's own thread.
class Failures {
 public:
  void add(std::string failure) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(failure));
  }
  std::string text() const {
    std::string all;
    for (const auto& failure : failures_) all += failure + "\n";
    return all;
  }
  bool empty() const { return failures_.empty(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> failures_;
};

// Runs `work(thread, round)` on THREADS threads at once, `rounds` times on each.
void on_threads(int rounds, const std::function<void(int, int)>& work) {
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&work, rounds, t] {
      for (int round = 0; round < rounds; ++round) work(t, round);
    });
  }
  for (auto& thread : threads) thread.join();
}

// One call of every kind the facility offers: output and error piped, input fed, a time limit
// that kills, streams on the null device, a start that fails after its pipes were made, a
// missing program, a child dropped unreaped, and a detached start that logs to `log`.
// Returns what went wrong, or "".
std::string one_of_each(const fs::path& log, const std::string& tag) {
  std::string failures;
  auto expect = [&failures, &tag](bool holds, const std::string& what) {
    if (!holds) failures += tag + ": " + what + "; ";
  };
  {
    const auto result = run_process(child({"out", "o", "err", "e"}));
    expect(result.ok() && result.value().out == "o" && result.value().err == "e", "pipes");
  }
  {
    auto command = child({"cat"});
    command.input = "in";
    command.timeout = READER_LIMIT;
    const auto result = run_process(command);
    expect(result.ok() && result.value().out == "in" && !result.value().timed_out, "input");
  }
  {
    auto command = child({"sleep", "60000"});
    command.timeout = 100ms;
    const auto result = run_process(command);
    expect(result.ok() && result.value().timed_out, "time limit");
  }
  {
    auto command = child({"out", "x", "err", "y"});
    command.stdout_mode = StreamMode::Null;
    command.stderr_mode = StreamMode::Null;
    const auto result = run_process(command);
    expect(result.ok() && result.value().out.empty() && result.value().status.success(), "null");
  }
  {
    auto command = child({"out", "x"});
    command.input = "in";
    command.working_dir = log.parent_path() / "no-such-directory";
    expect(!run_process(command).ok(), "missing working directory");
  }
  {
    ProcessCommand command;
    command.program = "vesk-no-such-program-anywhere";
    command.input = "in";
    expect(!run_process(command).ok(), "missing program");
  }
  {
    auto command = child({"sleep", "60000"});
    command.input = "in";
    command.timeout = 1h;  // its own process group, so the destructor ends all of it
    auto started = ChildProcess::start(command);
    expect(started.ok(), "start");
    // Dropped unreaped: the destructor ends and reaps it.
  }
  { expect(spawn_detached(child({"log", log.string(), tag})).ok(), "detached"); }
  return failures;
}

std::size_t line_count(const fs::path& file) {
  const std::string text = vesk::test::read_file(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Waits, for at most a minute, until the detached children have all logged (so none is
// still starting while we count).
void await_lines(const fs::path& log, std::size_t lines) {
  for (int i = 0; i < 6000 && line_count(log) < lines; ++i) std::this_thread::sleep_for(10ms);
}

// The count once it has held still for a while: a thread that outlives its call (the input
// writer, the detached child's reaper) lets go of its handles a moment after the call ends.
long long steady_handle_count() {
  long long count = open_handle_count();
  for (int same = 0, polls = 0; same < 10 && polls < 1000; ++polls) {
    std::this_thread::sleep_for(10ms);
    const long long now = open_handle_count();
    same = now == count ? same + 1 : 0;
    count = now;
  }
  return count;
}

// Waits, for at most ten seconds, until the count is back to `expected`; returns the last.
long long handle_count_back_to(long long expected) {
  long long count = open_handle_count();
  for (int i = 0; i < 1000 && count != expected; ++i) {
    std::this_thread::sleep_for(10ms);
    count = open_handle_count();
  }
  return count;
}

TEST(ProcessHandles, CountingWorksHere) {
  // The other tests rest on the count: it must see a handle come and go. The first file
  // opened may make what lasts (Wine keeps handles of its own), so one comes before the count.
  TempDir dir;
  { std::ofstream(dir / "first") << "x"; }
  const long long before = open_handle_count();
  ASSERT_GT(before, 0);
  {
    std::ofstream held(dir / "held");
    ASSERT_TRUE(held.is_open());
    EXPECT_EQ(open_handle_count(), before + 1);
  }
  EXPECT_EQ(open_handle_count(), before);
}

TEST(ProcessHandles, ManyCallsFromSeveralThreadsLeaveNoHandleBehind) {
  TempDir dir;
  const auto log = dir / "detached";
  // The first calls may make what lasts for the life of the process (thread pools, loaded
  // libraries, the locks of contended critical sections): one round of every kind on every
  // thread at once comes before the count.
  Failures failures;
  on_threads(1, [&](int t, int) {
    const std::string failed = one_of_each(log, "warm-up " + std::to_string(t));
    if (!failed.empty()) failures.add(failed);
  });
  ASSERT_TRUE(failures.empty()) << failures.text();
  await_lines(log, THREADS);
  const long long before = steady_handle_count();
  ASSERT_GT(before, 0);

  on_threads(ROUNDS, [&](int t, int round) {
    const std::string failed =
        one_of_each(log, "thread " + std::to_string(t) + " round " + std::to_string(round));
    if (!failed.empty()) failures.add(failed);
  });
  EXPECT_TRUE(failures.empty()) << failures.text();
  await_lines(log, std::size_t{THREADS} * (1 + ROUNDS));
  ASSERT_EQ(line_count(log), 0u + THREADS * (1 + ROUNDS));

  EXPECT_EQ(handle_count_back_to(before), before);
}

TEST(ProcessHandles, AChildInheritsNoPipeOfChildrenStartedBesideIt) {
  // The child reports how many handles it holds right after it starts. Alone, that is its
  // own standard streams and what its runtime opens; a pipe end of a child that another
  // thread starts at the same moment would add to it.
  auto probe = child({"handles"});
  probe.input = "x";  // all three standard streams are pipes, as in the busy runs
  const auto alone = run_process(probe);
  ASSERT_TRUE(alone.ok()) << alone.error().describe();
  const std::string expected = first_line(alone.value().out);
  ASSERT_GT(std::stoll(expected), 0) << expected;  // the child could count

  // Busy threads start children with every stream piped, without pause, while the probes run.
  std::atomic<bool> probing{true};
  std::vector<std::thread> busy;
  for (int t = 0; t < 2; ++t) {
    busy.emplace_back([&probing] {
      auto command = child({"cat"});
      command.input = "busy";
      command.timeout = READER_LIMIT;
      while (probing) (void)run_process(command);
    });
  }
  Failures failures;
  on_threads(ROUNDS, [&](int t, int round) {
    const auto result = run_process(probe);
    if (!result.ok()) {
      failures.add(result.error().describe());
    } else if (first_line(result.value().out) != expected) {
      failures.add("thread " + std::to_string(t) + " round " + std::to_string(round) + " counted " +
                   first_line(result.value().out));
    }
  });
  probing = false;
  for (auto& thread : busy) thread.join();
  EXPECT_TRUE(failures.empty()) << failures.text() << "instead of " << expected;
}

}  // namespace
}  // namespace vesk::platform
