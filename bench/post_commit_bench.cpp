// Cost of the post-commit road (ensure a fresh agent worktree, commit one file) through the
// library, next to a bash script that runs the same git commands back to back; and the cost
// of reusing a worktree as the number of agents in the data home grows.
//
// Both sides start the same sixteen git processes: the eight bootstrap commands, worktree
// add, the commit's prune, add, the four stamp probes and the commit. COMPUTERNAME is set so
// that neither side runs `hostname`. Run from inside a git working copy, so that the stamp
// probes find a repository (as they do in normal use).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"
#include "vesk/stamp.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/worktree.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vesk::test::DataHomeGuard;
using vesk::test::TempDir;

// Keeps both sides away from the machine's git configuration and `hostname`.
struct BenchEnvironment {
  vesk::test::IsolatedGitConfig git_config;
  vesk::test::ScopedEnv machine{"COMPUTERNAME", "bench-host"};
};

constexpr const char* SCRIPT = R"script(set -e
H="$1"; T="$H/psyches/tracked"; S="$T/seed"; W="$T/agents/brisk"; C="$PWD"
ID_NAME=user.name=zem-bootstrap; ID_MAIL=user.email=zem-bootstrap@localhost
mkdir -p "$S"
git init --bare "$S" >/dev/null 2>&1
git -C "$S" config gc.worktreePruneExpire never
git -C "$S" config core.autocrlf false
git -C "$S" config core.eol lf
tree=$(git -C "$S" hash-object -t tree --stdin </dev/null)
commit=$(git -C "$S" -c "$ID_NAME" -c "$ID_MAIL" commit-tree "$tree" -m "init: tracked seed")
git -C "$S" update-ref refs/heads/main "$commit"
git -C "$S" symbolic-ref HEAD refs/heads/main
git -C "$S" worktree add ../agents/brisk -b a-brisk main >/dev/null 2>&1
printf 'phase 35 noop\n' > "$W/test.md"
git -C "$S" worktree prune
git -C "$W" add -- test.md
top=$(git -C "$C" rev-parse --show-toplevel 2>/dev/null) || true
sha=$(git -C "$C" rev-parse HEAD 2>/dev/null) || true
branch=$(git -C "$C" rev-parse --abbrev-ref HEAD 2>/dev/null) || true
subject=$(git -C "$C" log -1 --pretty=%s 2>/dev/null) || true
msg=$(printf 'test commit\n\nMachine: %s\nProject: %s\nBranch: %s\nHead-SHA: %s\nHead-Subject: %s' \
  "$COMPUTERNAME" "${top##*/}" "$branch" "$sha" "$subject")
git -C "$W" -c "$ID_NAME" -c "$ID_MAIL" commit --allow-empty-message -m "$msg" >/dev/null
)script";

// Each returns an empty text on success, else what went wrong.
std::string run_library_road(const fs::path& home) {
  const DataHomeGuard data_home(home);
  auto worktree = vesk::ensure_worktree("brisk");
  if (!worktree.ok()) return "ensure_worktree: " + worktree.error().display();
  vesk::test::write_file(worktree.value() / "test.md", "phase 35 noop\n");
  auto committed = vesk::commit_agent_payload("brisk", {"test.md"}, "test commit");
  if (!committed.ok()) return "commit: " + committed.error().display();
  return {};
}

std::string run_script(const fs::path& script, const fs::path& home) {
  vesk::platform::ProcessCommand command;
  command.program = "bash";
  command.args = {script.string(), home.string()};
  auto result = vesk::platform::run_process(command);
  if (!result.ok()) return result.error().describe();
  if (!result.value().status.success()) return "script failed: " + result.value().err;
  return {};
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same git commands as the script, each started directly from here: no shell between.
// Returns an empty text on success, else what went wrong.
std::string run_direct(const fs::path& home) {
  const fs::path seed = home / "psyches" / "tracked" / "seed";
  const fs::path worktree = home / "psyches" / "tracked" / "agents" / "brisk";
  const std::string id_name = "user.name=zem-bootstrap";
  const std::string id_mail = "user.email=zem-bootstrap@localhost";
  std::string failure;
  const auto git = [&](std::vector<std::string> args, std::optional<std::string> input = {},
                       bool must_succeed = true) -> std::string {
    if (!failure.empty()) return {};
    vesk::platform::ProcessCommand command;
    command.program = "git";
    command.args = std::move(args);
    command.input = std::move(input);
    auto result = vesk::platform::run_process(command);
    if (!result.ok()) {
      failure = result.error().describe();
    } else if (must_succeed && !result.value().status.success()) {
      failure = "git " + command.args.front() + " failed: " + result.value().err;
    }
    if (!failure.empty() || !result.value().status.success()) return {};
    std::string out = result.value().out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  const std::string s = seed.string();
  fs::create_directories(seed);
  git({"init", "--bare", s});
  git({"-C", s, "config", "gc.worktreePruneExpire", "never"});
  git({"-C", s, "config", "core.autocrlf", "false"});
  git({"-C", s, "config", "core.eol", "lf"});
  const std::string tree = git({"-C", s, "hash-object", "-t", "tree", "--stdin"}, "");
  const std::string commit =
      git({"-C", s, "-c", id_name, "-c", id_mail, "commit-tree", tree, "-m", "init: tracked seed"});
  git({"-C", s, "update-ref", "refs/heads/main", commit});
  git({"-C", s, "symbolic-ref", "HEAD", "refs/heads/main"});
  git({"-C", s, "worktree", "add", "../agents/brisk", "-b", "a-brisk", "main"});
  if (!failure.empty()) return failure;
  vesk::test::write_file(worktree / "test.md", "phase 35 noop\n");
  git({"-C", s, "worktree", "prune"});
  const std::string w = worktree.string();
  git({"-C", w, "add", "--", "test.md"});
  const std::string here = fs::current_path().string();
  const std::string top = git({"-C", here, "rev-parse", "--show-toplevel"}, {}, false);
  const std::string sha = git({"-C", here, "rev-parse", "HEAD"}, {}, false);
  const std::string branch = git({"-C", here, "rev-parse", "--abbrev-ref", "HEAD"}, {}, false);
  const std::string subject = git({"-C", here, "log", "-1", "--pretty=%s"}, {}, false);
  const std::string message =
      "test commit\n\nMachine: bench-host\nProject: " + fs::path(top).filename().string() +
      "\nBranch: " + branch + "\nHead-SHA: " + sha + "\nHead-Subject: " + subject;
  git({"-C", w, "-c", id_name, "-c", id_mail, "commit", "--allow-empty-message", "-F", "-"},
      message);
  return failure;
}

// A road: run on a fresh data home, an empty text on success, else what went wrong.
using Road = std::function<std::string(const fs::path& home)>;

// Each iteration runs the library road and the other road on fresh data homes, alternating
// which goes first, so that machine load falls on both alike. Reported time is the pair;
// the counters give each side's mean and the ratio of the library's to the other's.
void compare_with_library(benchmark::State& state, const Road& other, const std::string& name) {
  double library_ms = 0, other_ms = 0;
  std::size_t round = 0;
  std::string failure;
  for (auto _ : state) {
    TempDir library_home, other_home;
    for (int side = 0; side < 2 && failure.empty(); ++side) {
      const bool library = (side == 0) == (round % 2 == 0);
      const auto start = Clock::now();
      failure = library ? run_library_road(library_home.path()) : other(other_home.path());
      (library ? library_ms : other_ms) += ms_since(start);
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    ++round;
  }
  if (round == 0) return;
  state.counters["library_ms"] = library_ms / static_cast<double>(round);
  state.counters[name + "_ms"] = other_ms / static_cast<double>(round);
  state.counters["ratio"] = library_ms / other_ms;
}

// The library road next to the script.
void BM_PostCommitRoadLibraryVsScript(benchmark::State& state) {
  BenchEnvironment environment;
  TempDir scratch;
  const fs::path script = scratch.path() / "road.sh";
  vesk::test::write_file(script, SCRIPT);
  compare_with_library(
      state, [&](const fs::path& home) { return run_script(script, home); }, "script");
}
BENCHMARK(BM_PostCommitRoadLibraryVsScript)->Unit(benchmark::kMillisecond)->Iterations(40);

// The library road next to the same git commands started directly: what the library adds
// around git (locks, settings, checks) with no shell in the comparison.
void BM_PostCommitRoadLibraryVsDirect(benchmark::State& state) {
  BenchEnvironment environment;
  compare_with_library(state, run_direct, "direct");
}
BENCHMARK(BM_PostCommitRoadLibraryVsDirect)->Unit(benchmark::kMillisecond)->Iterations(40);

// For reference: starting bash on an empty script, included in every script run above.
void BM_EmptyBashScript(benchmark::State& state) {
  TempDir scratch;
  const fs::path script = scratch.path() / "empty.sh";
  vesk::test::write_file(script, "");
  for (auto _ : state) {
    if (!run_script(script, scratch.path()).empty()) {
      state.SkipWithError("bash failed");
      break;
    }
  }
}
BENCHMARK(BM_EmptyBashScript)->Unit(benchmark::kMillisecond)->Iterations(40);

// Creates agent-0 ... agent-<count - 1> in the data home; false, with the benchmark marked
// as failed, when one cannot be made.
bool create_agents(benchmark::State& state, int count) {
  for (int i = 0; i < count; ++i) {
    if (!vesk::ensure_worktree("agent-" + std::to_string(i)).ok()) {
      state.SkipWithError("cannot create the agents");
      return false;
    }
  }
  return true;
}

// The numbers of agents the reuse benchmarks run at.
void at_each_agent_count(benchmark::internal::Benchmark* runs) {
  runs->Arg(1)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(40);
}

// ensure_worktree on a data home that already holds N agents: the reuse path (one prune,
// the migration scan, the lock check).
void BM_EnsureWorktreeReuse(benchmark::State& state) {
  BenchEnvironment environment;
  const vesk::test::ScopedDataHome home;
  const auto agents = static_cast<int>(state.range(0));
  if (!create_agents(state, agents)) return;
  for (auto _ : state) {
    if (!vesk::ensure_worktree("agent-0").ok()) {
      state.SkipWithError("ensure_worktree failed");
      break;
    }
  }
  state.counters["agents"] = agents;
}
BENCHMARK(BM_EnsureWorktreeReuse)->Apply(at_each_agent_count);

// One `git worktree prune` in a seed with N worktrees, run directly: the part of the reuse
// path that grows with N.
void BM_GitWorktreePrune(benchmark::State& state) {
  BenchEnvironment environment;
  const vesk::test::ScopedDataHome home;
  const auto agents = static_cast<int>(state.range(0));
  if (!create_agents(state, agents)) return;
  vesk::platform::ProcessCommand command;
  command.program = "git";
  command.args = {"-C", (home.path() / "psyches" / "tracked" / "seed").string(), "worktree",
                  "prune"};
  for (auto _ : state) {
    if (!vesk::platform::run_process(command).ok()) {
      state.SkipWithError("prune failed");
      break;
    }
  }
}
BENCHMARK(BM_GitWorktreePrune)->Apply(at_each_agent_count);

}  // namespace

BENCHMARK_MAIN();
