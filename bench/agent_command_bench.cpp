// The commands on one agent, as the number of agents in the data home grows (sync off; homes
// built once per binary, bench_home.h). Each beside its floor in the same iterations:
//
// BM_CommitOneFile/<agents>: `vesk commit --agent ID -m MSG note.md` (the file rewritten,
// untimed, before each side) next to a bash script that runs `git add` and `git commit -q`
// in the worktree. 1, 4 and 1000 agents: the cost should not grow with them.
// BM_WorktreeOfExistingAgent/<agents>: `vesk worktree --agent ID` of an agent that has its
// worktree (the reuse path every agent command takes) next to `vesk --version`, the least any
// run of the tool costs. 10 and 1000 agents.
//
// Counters: vesk_ms, floor_ms, ratio. The agent is the home's last one, made by plain git.
// Every vesk command runs in a project repository, whose head the commit stamp reads.
//
// Run: build/default/agent_command_bench
#include <benchmark/benchmark.h>

#include <string>

#include "bench_home.h"

namespace {

using vesk::bench::AgentHome;
using vesk::bench::Side;
using vesk::bench::Sync;

constexpr const char* COMMIT_SCRIPT = R"script(set -e
cd "$1"
git add -- "$2"
git -c user.name=bench -c user.email=bench@localhost commit -q -m "$3"
)script";

const AgentHome* home_of(benchmark::State& state) {
  const AgentHome& home = vesk::bench::shared_home(static_cast<int>(state.range(0)), Sync::Off);
  if (!home.failure().empty()) {
    state.SkipWithError(home.failure().c_str());
    return nullptr;
  }
  return &home;
}

void report(benchmark::State& state, const std::vector<double>& means, int agents) {
  if (means.empty()) return;
  state.counters["vesk_ms"] = means[0];
  state.counters["floor_ms"] = means[1];
  state.counters["ratio"] = means[0] / means[1];
  state.counters["agents"] = agents;
}

void BM_CommitOneFile(benchmark::State& state) {
  const AgentHome* home = home_of(state);
  if (home == nullptr) return;
  const int agent = home->agents() - 1;
  const auto worktree = home->worktree(agent);
  const vesk::test::TempDir scratch;
  const auto script = scratch.path() / "commit.sh";
  vesk::test::write_file(script, COMMIT_SCRIPT);

  int round = 0;
  const auto rewrite = [&] {
    vesk::test::write_file(worktree / "note.md", "round " + std::to_string(round++) + "\n");
    return std::string();
  };
  const auto commit =
      home->vesk({"commit", "--agent", vesk::bench::agent_name(agent), "-m", "note", "note.md"});
  vesk::platform::ProcessCommand floor;
  floor.program = "bash";
  floor.args = {script.string(), worktree.string(), "note.md", "note"};
  report(state,
         vesk::bench::time_sides(state, {Side{[&] { return vesk::bench::run(commit); }, rewrite},
                                         Side{[&] { return vesk::bench::run(floor); }, rewrite}}),
         home->agents());
}
BENCHMARK(BM_CommitOneFile)
    ->Arg(1)
    ->Arg(4)
    ->Arg(1000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

void BM_WorktreeOfExistingAgent(benchmark::State& state) {
  const AgentHome* home = home_of(state);
  if (home == nullptr) return;
  const auto worktree =
      home->vesk({"worktree", "--agent", vesk::bench::agent_name(home->agents() - 1)});
  const auto version = home->vesk({"--version"});
  report(state,
         vesk::bench::time_sides(state, {Side{[&] { return vesk::bench::run(worktree); }},
                                         Side{[&] { return vesk::bench::run(version); }}}),
         home->agents());
}
BENCHMARK(BM_WorktreeOfExistingAgent)
    ->Arg(10)
    ->Arg(1000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
