// The prompt hook's background pull over many live agents, and a burst of prompts.
//
// BM_BackgroundPullOfLiveAgents: the time from starting `vesk hook-prompt` (every agent of the
// home live in LIVE_AGENT_IDS.json, nothing to pull) until its background pull has finished:
// the sync log holds a pull line for every live agent and the data home's background-pull
// lock can be taken. 100 and 256 agents (256 is the most one prompt pulls). The floor beside
// it, in the same run: one `git fetch` of all the live agents' branches in the seed, which is
// all a pull with nothing to bring needs from git. Counters: pull_ms, hook_ms (the hook's own
// run), floor_ms, ratio.
//
// BM_SixPromptsOneSecondApart: six prompts one second apart with 100 live agents, while the
// processes running `vesk sync-pull-many` for this data home are counted every 10 ms (from
// /proc). Counters: at_once (the most seen running together; one at a time is the aim),
// started (how many were seen in all), last_done_s (from the first prompt until the last of
// them ended and the lock was free).
//
// Run: build/default/background_pull_bench (Linux: the burst reads /proc)
#include <benchmark/benchmark.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "bench_home.h"

namespace {

namespace fs = std::filesystem;
using vesk::bench::AgentHome;
using vesk::bench::Clock;
using vesk::bench::Side;
using vesk::bench::Stretch;
using vesk::bench::Sync;

void BM_BackgroundPullOfLiveAgents(benchmark::State& state) {
  const int agents = static_cast<int>(state.range(0));
  const AgentHome& home = vesk::bench::shared_home(agents, Sync::On);
  if (!home.failure().empty()) {
    state.SkipWithError(home.failure().c_str());
    return;
  }
  home.set_live_agents(agents);
  const auto hook = home.hook_prompt();
  std::vector<std::string> fetch = {"fetch", "-q", "origin"};
  for (const std::string& refspec : home.fetch_refspecs()) fetch.push_back(refspec);

  double hook_ms = 0;
  const auto pull = [&] {
    const auto start = Clock::now();
    if (std::string failed = vesk::bench::run(hook); !failed.empty()) return failed;
    hook_ms += vesk::bench::ms_since(start);
    return vesk::bench::wait_for_background_pull(home, agents);
  };
  const auto means =
      vesk::bench::time_sides(state, {Side{pull, [&] { return vesk::bench::clear_sync_log(home); }},
                                      Side{[&] { return vesk::bench::git(home.seed(), fetch); }}});
  if (means.empty()) return;
  state.counters["pull_ms"] = means[0];
  state.counters["hook_ms"] = hook_ms / static_cast<double>(state.iterations());
  state.counters["floor_ms"] = means[1];
  state.counters["ratio"] = means[0] / means[1];
}
BENCHMARK(BM_BackgroundPullOfLiveAgents)->Arg(100)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackgroundPullOfLiveAgents)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);

// The id of the process's parent, from /proc/<pid>/stat ("<pid> (<name>) <state> <ppid> ...").
std::string parent_of(const fs::path& proc_dir) {
  const std::string stat = vesk::test::read_file(proc_dir / "stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return {};
  const std::size_t ppid = stat.find(' ', name_end + 2);
  if (ppid == std::string::npos) return {};
  return stat.substr(ppid + 1, stat.find(' ', ppid + 1) - ppid - 1);
}

// The ids of the processes that run `sync-pull-many` with ZEM_HOME at `data_home`. A child a
// background pull is starting (a git) shows the same command line until it runs its own
// program: one whose parent is listed too is not counted.
std::vector<std::string> background_pulls(const fs::path& data_home) {
  static const std::string command = std::string("\0sync-pull-many\0", 16);
  const std::string home = std::string(1, '\0') + "ZEM_HOME=" + data_home.string() + '\0';
  std::vector<std::pair<std::string, std::string>> found;  // id, parent id
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string line = vesk::test::read_file(it->path() / "cmdline");
    if (line.find(command) == std::string::npos) continue;
    const std::string environment = '\0' + vesk::test::read_file(it->path() / "environ");
    if (environment.find(home) == std::string::npos) continue;
    found.emplace_back(pid, parent_of(it->path()));
  }
  std::vector<std::string> ids;
  for (const auto& process : found) {
    const std::string& parent = process.second;
    const bool parent_listed = std::any_of(
        found.begin(), found.end(), [&](const auto& other) { return other.first == parent; });
    if (!parent_listed) ids.push_back(process.first);
  }
  return ids;
}

// Counts the data home's background pulls every few milliseconds until stopped.
class PullWatch {
 public:
  explicit PullWatch(fs::path data_home) : data_home_(std::move(data_home)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto running = background_pulls(data_home_);
        {
          const std::lock_guard<std::mutex> hold(mutex_);
          most_ = std::max(most_, running.size());
          seen_.insert(running.begin(), running.end());
          running_now_ = running.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~PullWatch() {
    stop_ = true;
    thread_.join();
  }
  PullWatch(const PullWatch&) = delete;
  PullWatch& operator=(const PullWatch&) = delete;

  std::size_t most() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return most_;
  }
  std::size_t started() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return seen_.size();
  }
  std::size_t running_now() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return running_now_;
  }

 private:
  fs::path data_home_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::size_t most_ = 0;
  std::size_t running_now_ = 0;
  std::set<std::string> seen_;
  std::thread thread_;
};

constexpr int BURST_AGENTS = 100;
constexpr int BURST_PROMPTS = 6;

void BM_SixPromptsOneSecondApart(benchmark::State& state) {
  const AgentHome& home = vesk::bench::shared_home(BURST_AGENTS, Sync::On);
  if (!home.failure().empty()) {
    state.SkipWithError(home.failure().c_str());
    return;
  }
  home.set_live_agents(BURST_AGENTS);
  const auto hook = home.hook_prompt();
  double at_once = 0, started = 0, last_done_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string failure = vesk::bench::wait_for_background_pull(home, 0);
    if (failure.empty()) failure = vesk::bench::clear_sync_log(home);
    state.ResumeTiming();
    const PullWatch watch(home.data_home());
    const auto first = Clock::now();
    for (int prompt = 0; prompt < BURST_PROMPTS && failure.empty(); ++prompt) {
      std::this_thread::sleep_until(first + std::chrono::seconds(prompt));
      failure = vesk::bench::run(hook);
    }
    // Done once neither a background pull process nor the lock has been seen for a while: a
    // pull just started may not show yet.
    Stretch idle;
    while (failure.empty()) {
      const bool busy = watch.running_now() > 0 || home.background_pull_running();
      if (idle.note(!busy) > std::chrono::milliseconds(500)) break;
      if (Clock::now() - first > vesk::bench::PULL_LIMIT)
        failure = "the background pulls did not finish";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (failure.empty() && vesk::bench::pulled_agents(home).size() < BURST_AGENTS) {
      failure = "the background pulls pulled " +
                std::to_string(vesk::bench::pulled_agents(home).size()) + " of " +
                std::to_string(BURST_AGENTS) + " agents";
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    last_done_s += std::chrono::duration<double>(idle.since() - first).count();
    at_once += static_cast<double>(watch.most());
    started += static_cast<double>(watch.started());
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["at_once"] = at_once / rounds;
  state.counters["started"] = started / rounds;
  state.counters["last_done_s"] = last_done_s / rounds;
}
BENCHMARK(BM_SixPromptsOneSecondApart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
