// `vesk sync now` over a data home of many agents, next to its floor in the same run: one
// `git fetch` of every agent's branch in the seed and one `git push` of every branch, the
// least a sync of all agents has to ask of git, since all the worktrees share the seed's
// objects and refs.
//
// Cases: nothing to do (10 and 50 agents; every branch equal to the remote's), and every
// agent one commit ahead (50 agents; the commits are made with plain git, untimed, before
// each side runs). Homes are built once per binary (bench_home.h). Counters: vesk_ms,
// floor_ms and their ratio.
//
// Run: build/default/sync_now_bench (about a minute at 50 agents today)
#include <benchmark/benchmark.h>

#include <string>

#include "bench_home.h"

namespace {

using vesk::bench::AgentHome;
using vesk::bench::Side;
using vesk::bench::Sync;

void report(benchmark::State& state, const std::vector<double>& means) {
  if (means.empty()) return;
  state.counters["vesk_ms"] = means[0];
  state.counters["floor_ms"] = means[1];
  state.counters["ratio"] = means[0] / means[1];
}

void BM_SyncNowNothingToDo(benchmark::State& state) {
  const AgentHome& home = vesk::bench::shared_home(static_cast<int>(state.range(0)), Sync::On);
  if (!home.failure().empty()) {
    state.SkipWithError(home.failure().c_str());
    return;
  }
  const auto sync_now = home.vesk({"sync", "now"});
  report(state,
         vesk::bench::time_sides(state, {Side{[&] { return vesk::bench::run(sync_now); }},
                                         Side{[&] { return home.batched_fetch_and_push(); }}}));
  state.counters["agents"] = static_cast<double>(home.agents());
}
BENCHMARK(BM_SyncNowNothingToDo)->Arg(10)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncNowNothingToDo)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);

// One commit in every agent's worktree, with plain git: what each side then pushes.
std::string commit_in_every_agent(const AgentHome& home, int round) {
  return vesk::bench::for_each_parallel(home.agents(), 4, [&](int i) {
    const std::string file = "round-" + std::to_string(round) + ".md";
    vesk::test::write_file(home.worktree(i) / file, "round " + std::to_string(round) + "\n");
    if (std::string failed = vesk::bench::git(home.worktree(i), {"add", "--", file});
        !failed.empty()) {
      return failed;
    }
    return vesk::bench::git_as_user(home.worktree(i), {"commit", "-q", "-m", file});
  });
}

void BM_SyncNowEachAgentOneCommit(benchmark::State& state) {
  const AgentHome& home = vesk::bench::shared_home(static_cast<int>(state.range(0)), Sync::On);
  if (!home.failure().empty()) {
    state.SkipWithError(home.failure().c_str());
    return;
  }
  const auto sync_now = home.vesk({"sync", "now"});
  // The rounds go on across repetitions of the shared home: a file an earlier repetition
  // committed would leave nothing to commit.
  static int round = 0;
  const auto prepare = [&] { return commit_in_every_agent(home, round++); };
  report(state, vesk::bench::time_sides(
                    state, {Side{[&] { return vesk::bench::run(sync_now); }, prepare},
                            Side{[&] { return home.batched_fetch_and_push(); }, prepare}}));
  state.counters["agents"] = static_cast<double>(home.agents());
}
BENCHMARK(BM_SyncNowEachAgentOneCommit)->Arg(50)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
