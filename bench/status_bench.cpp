// Cost of `vesk status` on a data home with 200 agents, next to the floor it is measured
// against: one plain `git status` per agent worktree, run back to back.
//
// Every agent has one uncommitted file and an origin branch equal to its own (as after a
// sync), so the status reads each worktree and compares each branch. The `vesk` executable
// is the one built beside this benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesk/tracked/worktree.h"
#include "vesk/veskery.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/self_path.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int AGENTS = 200;

class TempDir {
 public:
  TempDir() {
    static std::mt19937_64 random{std::random_device{}()};
    for (;;) {
      path_ = fs::temp_directory_path() / ("vesk-bench-" + std::to_string(random()));
      if (fs::create_directory(path_)) return;
    }
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    const auto old = vesk::platform::read_env(name_);
    if (old.is_text()) previous_ = old.text;
    (void)vesk::platform::set_env(name_, value);
  }
  ~ScopedEnv() {
    if (previous_) {
      (void)vesk::platform::set_env(name_, *previous_);
    } else {
      (void)vesk::platform::remove_env(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Empty error text on success.
std::string run(vesk::platform::ProcessCommand command) {
  auto result = vesk::platform::run_process(command);
  if (!result.ok()) return result.error().describe();
  if (!result.value().status.success()) return command.program + " failed: " + result.value().err;
  return {};
}

std::string git(const fs::path& dir, std::vector<std::string> args) {
  vesk::platform::ProcessCommand command;
  command.program = "git";
  command.args = {"-C", dir.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  return run(command);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each iteration runs both sides, alternating which goes first, so that machine load falls
// on both alike.
void BM_StatusOf200AgentsVsGitStatusEach(benchmark::State& state) {
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv global{"GIT_CONFIG_GLOBAL", "/dev/null"};
  TempDir home;
  ScopedEnv zem_home("ZEM_HOME", home.path().string());

  std::vector<fs::path> worktrees;
  std::string refs;
  for (int i = 0; i < AGENTS; ++i) {
    const std::string id = "agent-" + std::to_string(i);
    auto worktree = vesk::ensure_worktree(id);
    if (!worktree.ok()) {
      state.SkipWithError("cannot create the agents");
      return;
    }
    std::ofstream(worktree.value() / "notes.md") << "not yet committed\n";
    worktrees.push_back(worktree.value());
    refs += "update refs/remotes/origin/a-" + id + " refs/heads/a-" + id + "\n";
  }
  {
    vesk::platform::ProcessCommand command;
    command.program = "git";
    command.args = {"-C", worktrees.front().string(), "update-ref", "--stdin"};
    command.input = refs;
    if (const std::string failed = run(command); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }
  }

  auto self = vesk::platform::current_executable_path();
  if (!self.ok()) {
    state.SkipWithError("cannot locate this benchmark");
    return;
  }
  vesk::platform::ProcessCommand status;
  status.program = (self.value().parent_path() / "vesk").string();
  status.args = {"status"};

  double vesk_ms = 0, git_ms = 0;
  std::size_t round = 0;
  std::string failure;
  for (auto _ : state) {
    for (int side = 0; side < 2 && failure.empty(); ++side) {
      const bool vesk_side = (side == 0) == (round % 2 == 0);
      const auto start = Clock::now();
      if (vesk_side) {
        failure = run(status);
      } else {
        for (const fs::path& worktree : worktrees) {
          failure = git(worktree, {"status"});
          if (!failure.empty()) break;
        }
      }
      (vesk_side ? vesk_ms : git_ms) += ms_since(start);
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    ++round;
  }
  if (round == 0) return;
  state.counters["vesk_status_ms"] = vesk_ms / static_cast<double>(round);
  state.counters["git_status_each_ms"] = git_ms / static_cast<double>(round);
  state.counters["ratio"] = vesk_ms / git_ms;
}
BENCHMARK(BM_StatusOf200AgentsVsGitStatusEach)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
