// What the prompt hook costs the host while sync is unset: `vesk hook-prompt` fed a real
// event, next to starting `vesk --version`, the least any run of the tool costs. The hook
// should stay within 1.2x of that floor.
//
// Run: build/default/hook_prompt_bench --benchmark_repetitions=20
//        --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A HOME and a data home of its own, so the machine's settings cannot turn sync on.
class Sandbox {
 public:
  Sandbox() { fs::create_directories(dir_ / ".claude"); }

  vesk::platform::ProcessCommand command(std::vector<std::string> args) const {
    vesk::platform::ProcessCommand run;
    run.program = VESK_EXE_PATH;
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

}  // namespace

BENCHMARK(BM_VeskVersion)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HookPromptSyncUnset)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
