// What the prompt hook costs the host while sync is unset: `vesk hook-prompt` fed a real
// event, next to starting `vesk --version`, the least any run of the tool costs. The hook
// should stay within 1.2x of that floor.
//
// With sync on and 50 live agents (a home built once, bench_home.h), side by side with
// `vesk --version` in the same iterations (counters hook_ms, version_ms, ratio):
// BM_HookPrompt50LiveIdsWhilePullRuns holds the data home's background-pull lock, so the hook
// checks the ids and leaves them for the running pull; BM_HookPrompt50LiveIdsStartsPull lets
// each prompt start the background pull, which is waited for, untimed, before the next side.
//
// Run: build/default/hook_prompt_bench --benchmark_repetitions=20
//        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench_home.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A HOME and a data home of its own, so the machine's settings cannot turn sync on.
class Sandbox {
 public:
  Sandbox() { fs::create_directories(dir_ / ".claude"); }

  vesk::platform::ProcessCommand command(std::vector<std::string> args) const {
    vesk::platform::ProcessCommand run;
    run.program = vesk::test::cli_exe_path();
    run.args = std::move(args);
    run.env_set = {{"HOME", dir_.path().string()}, {"ZEM_HOME", (dir_ / ".zem").string()}};
    run.timeout = std::chrono::seconds(20);
    return run;
  }

 private:
  vesk::test::TempDir dir_;
};

void run_each_iteration(benchmark::State& state, const vesk::platform::ProcessCommand& command) {
  for (auto _ : state) {
    auto result = vesk::platform::run_process(command);
    if (!result.ok() || !result.value().status.success()) {
      state.SkipWithError("vesk failed");
      break;
    }
    benchmark::DoNotOptimize(result.value());
  }
}

void BM_VeskVersion(benchmark::State& state) {
  const Sandbox sandbox;
  run_each_iteration(state, sandbox.command({"--version"}));
}

void BM_HookPromptSyncUnset(benchmark::State& state) {
  const Sandbox sandbox;
  vesk::platform::ProcessCommand command = sandbox.command({"hook-prompt"});
  command.input = R"({"hook_event_name":"UserPromptSubmit","prompt":"hello","cwd":"."})";
  run_each_iteration(state, command);
}

constexpr int LIVE_AGENTS = 50;

const vesk::bench::AgentHome* live_home(benchmark::State& state) {
  const auto& home = vesk::bench::shared_home(LIVE_AGENTS, vesk::bench::Sync::On);
  if (!home.failure().empty()) {
    state.SkipWithError(home.failure().c_str());
    return nullptr;
  }
  home.set_live_agents(LIVE_AGENTS);
  return &home;
}

void report(benchmark::State& state, const std::vector<double>& means) {
  if (means.empty()) return;
  state.counters["hook_ms"] = means[0];
  state.counters["version_ms"] = means[1];
  state.counters["ratio"] = means[0] / means[1];
}

void BM_HookPrompt50LiveIdsWhilePullRuns(benchmark::State& state) {
  const auto* home = live_home(state);
  if (home == nullptr) return;
  if (!vesk::bench::wait_for_background_pull(*home, 0).empty()) {
    state.SkipWithError("a background pull did not end");
    return;
  }
  const auto hook = home->hook_prompt();
  const auto version = home->vesk({"--version"});
  {
    auto held = vesk::platform::FileLock::try_acquire(home->layout().background_pull_lock());
    if (!held.ok() || !held.value()) {
      state.SkipWithError("cannot hold the background-pull lock");
      return;
    }
    report(state, vesk::bench::time_sides(state, {{[&] { return vesk::bench::run(hook); }},
                                                  {[&] { return vesk::bench::run(version); }}}));
  }
  // What the prompts left for a pull that never came.
  std::error_code ignored;
  fs::remove(home->layout().pull_queue(), ignored);
}
BENCHMARK(BM_HookPrompt50LiveIdsWhilePullRuns)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_HookPrompt50LiveIdsStartsPull(benchmark::State& state) {
  const auto* home = live_home(state);
  if (home == nullptr) return;
  const auto hook = home->hook_prompt();
  const auto version = home->vesk({"--version"});
  // Each side starts once the pull the last prompt started has pulled every live agent.
  const auto pull_done = [&] {
    std::string failed = vesk::bench::wait_for_background_pull(*home, LIVE_AGENTS);
    vesk::bench::clear_sync_log(*home);
    return failed;
  };
  if (!vesk::bench::wait_for_background_pull(*home, 0).empty()) {
    state.SkipWithError("a background pull did not end");
    return;
  }
  // From here on the sync log holds only the lines of the pulls the prompts below start.
  vesk::bench::clear_sync_log(*home);
  bool started = false;
  const auto before_each = [&]() -> std::string {
    if (!started) return {};
    started = false;
    return pull_done();
  };
  report(state, vesk::bench::time_sides(
                    state, {{[&] {
                               started = true;
                               return vesk::bench::run(hook);
                             },
                             before_each},
                            {[&] { return vesk::bench::run(version); }, before_each}}));
  if (started) (void)pull_done();
}
BENCHMARK(BM_HookPrompt50LiveIdsStartsPull)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK(BM_VeskVersion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HookPromptSyncUnset)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
