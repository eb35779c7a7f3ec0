// The commands that look at every agent, over homes of 500 and 1000 agents with sync on (every
// branch equal to the remote's, one uncommitted file each; built once per binary,
// bench_home.h), each beside its floor of one git process per agent in the same iterations:
//
// BM_StatusOfAgents/<agents>: `vesk status` next to `git status --porcelain` in every agent's
// worktree, one after another and three at a time. Counters: vesk_ms, git_each_ms,
// git_three_at_a_time_ms, ratio (to one after another), ratio_three (to three at a time).
// BM_DoctorOfAgents/500: `vesk doctor` next to `git status --porcelain` in every agent's
// worktree, one after another. Counters: vesk_ms, floor_ms, ratio.
//
// Run: build/default/status_doctor_bench (about a minute)
#include <benchmark/benchmark.h>

#include <string>

#include "bench_home.h"

namespace {

using vesk::bench::AgentHome;
using vesk::bench::Side;
using vesk::bench::Sync;

const AgentHome* home_of(benchmark::State& state) {
  const AgentHome& home = vesk::bench::shared_home(static_cast<int>(state.range(0)), Sync::On);
  if (!home.failure().empty()) {
    state.SkipWithError(home.failure().c_str());
    return nullptr;
  }
  state.counters["agents"] = home.agents();
  return &home;
}

// `git status --porcelain` in every agent's worktree, on `threads` threads.
std::string git_status_each(const AgentHome& home, int threads) {
  return vesk::bench::for_each_parallel(home.agents(), threads, [&](int i) {
    return vesk::bench::git(home.worktree(i), {"status", "--porcelain"});
  });
}

void BM_StatusOfAgents(benchmark::State& state) {
  const AgentHome* home = home_of(state);
  if (home == nullptr) return;
  const auto status = home->vesk({"status"});
  const auto means =
      vesk::bench::time_sides(state, {Side{[&] { return vesk::bench::run(status); }},
                                      Side{[&] { return git_status_each(*home, 1); }},
                                      Side{[&] { return git_status_each(*home, 3); }}});
  if (means.empty()) return;
  state.counters["vesk_ms"] = means[0];
  state.counters["git_each_ms"] = means[1];
  state.counters["git_three_at_a_time_ms"] = means[2];
  state.counters["ratio"] = means[0] / means[1];
  state.counters["ratio_three"] = means[0] / means[2];
}
BENCHMARK(BM_StatusOfAgents)->Arg(500)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DoctorOfAgents(benchmark::State& state) {
  const AgentHome* home = home_of(state);
  if (home == nullptr) return;
  const auto doctor = home->vesk({"doctor"});
  const auto means =
      vesk::bench::time_sides(state, {Side{[&] { return vesk::bench::run(doctor); }},
                                      Side{[&] { return git_status_each(*home, 1); }}});
  if (means.empty()) return;
  state.counters["vesk_ms"] = means[0];
  state.counters["floor_ms"] = means[1];
  state.counters["ratio"] = means[0] / means[1];
}
BENCHMARK(BM_DoctorOfAgents)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
