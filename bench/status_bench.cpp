// Cost of `vesk status` on a data home with 200 agents, next to the floor it is measured
// against: one plain `git status` per agent worktree, run back to back.
//
// Every agent has one uncommitted file and an origin branch equal to its own (as after a
// sync), so the status reads each worktree and compares each branch. The `vesk` executable
// is the one built beside this benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/self_path.h"
#include "support/test_support.h"
#include "vesk/result.h"
#include "vesk/tracked/worktree.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int AGENTS = 200;

// Empty error text on success.
std::string run(const vesk::platform::ProcessCommand& command) {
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

// AGENTS agents, each with an uncommitted file and its branch as origin's, so that status
// reads every part; their worktrees, or the failure's words.
vesk::Result<std::vector<fs::path>, std::string> make_agents() {
  std::vector<fs::path> worktrees;
  std::string refs;
  for (int i = 0; i < AGENTS; ++i) {
    const std::string id = "agent-" + std::to_string(i);
    auto worktree = vesk::ensure_worktree(id);
    if (!worktree.ok()) return vesk::make_error(std::string("cannot create the agents"));
    vesk::test::write_file(worktree.value() / "notes.md", "not yet committed\n");
    worktrees.push_back(worktree.value());
    refs += "update refs/remotes/origin/a-" + id + " refs/heads/a-" + id + "\n";
  }
  vesk::platform::ProcessCommand command;
  command.program = "git";
  command.args = {"-C", worktrees.front().string(), "update-ref", "--stdin"};
  command.input = refs;
  if (std::string failed = run(command); !failed.empty())
    return vesk::make_error(std::move(failed));
  return worktrees;
}

// `git status` in each worktree; empty error text on success.
std::string git_status_each(const std::vector<fs::path>& worktrees) {
  for (const fs::path& worktree : worktrees) {
    if (std::string failure = git(worktree, {"status"}); !failure.empty()) return failure;
  }
  return {};
}

// Each iteration runs both sides, alternating which goes first, so that machine load falls
// on both alike.
void BM_StatusOf200AgentsVsGitStatusEach(benchmark::State& state) {
  const vesk::test::IsolatedGitConfig git_config;
  const vesk::test::ScopedDataHome home;
  const auto made = make_agents();
  if (!made.ok()) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  const std::vector<fs::path>& worktrees = made.value();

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
      failure = vesk_side ? run(status) : git_status_each(worktrees);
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
