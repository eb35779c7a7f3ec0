// Cost of the post-commit road (ensure a fresh agent worktree, commit one file) through the
// library, next to a bash script that runs the same git commands back to back; and the cost
// of reusing a worktree as the number of agents in the data home grows.
//
// Both sides start the same eighteen git processes: the eight bootstrap commands, three
// prunes, worktree add, add, the four stamp probes and the commit. COMPUTERNAME is set so
// that neither side runs `hostname`. Run from inside a git working copy, so that the stamp
// probes find a repository (as they do in normal use).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesk/stamp.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/worktree.h"
#include "platform/env.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// Keeps both sides away from the machine's git configuration and `hostname`.
struct BenchEnvironment {
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv global{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ScopedEnv machine{"COMPUTERNAME", "bench-host"};
};

constexpr const char* kScript = R"script(set -e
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
git -C "$S" worktree prune
git -C "$S" worktree add ../agents/brisk -b a-brisk main >/dev/null 2>&1
printf 'phase 35 noop\n' > "$W/test.md"
git -C "$S" worktree prune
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

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// Each returns an empty text on success, else what went wrong.
std::string run_library_road(const fs::path& home) {
  ScopedEnv zem_home("ZEM_HOME", home.string());
  auto worktree = vesk::ensure_worktree("brisk");
  if (!worktree.ok()) return "ensure_worktree: " + worktree.error().display();
  write_text(worktree.value() / "test.md", "phase 35 noop\n");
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

// Each iteration runs the library road and the script on fresh data homes, alternating
// which goes first, so that machine load falls on both alike. Reported time is the pair.
void BM_PostCommitRoadLibraryVsScript(benchmark::State& state) {
  BenchEnvironment environment;
  TempDir scratch;
  const fs::path script = scratch.path() / "road.sh";
  write_text(script, kScript);

  double library_ms = 0, script_ms = 0;
  std::size_t round = 0;
  std::string failure;
  for (auto _ : state) {
    TempDir library_home, script_home;
    for (int side = 0; side < 2 && failure.empty(); ++side) {
      const bool library = (side == 0) == (round % 2 == 0);
      const auto start = Clock::now();
      failure =
          library ? run_library_road(library_home.path()) : run_script(script, script_home.path());
      (library ? library_ms : script_ms) += ms_since(start);
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    ++round;
  }
  if (round == 0) return;
  state.counters["library_ms"] = library_ms / static_cast<double>(round);
  state.counters["script_ms"] = script_ms / static_cast<double>(round);
  state.counters["ratio"] = library_ms / script_ms;
}
BENCHMARK(BM_PostCommitRoadLibraryVsScript)->Unit(benchmark::kMillisecond)->Iterations(40);

// For reference: starting bash on an empty script, included in every script run above.
void BM_EmptyBashScript(benchmark::State& state) {
  TempDir scratch;
  const fs::path script = scratch.path() / "empty.sh";
  write_text(script, "");
  for (auto _ : state) {
    if (!run_script(script, scratch.path()).empty()) {
      state.SkipWithError("bash failed");
      break;
    }
  }
}
BENCHMARK(BM_EmptyBashScript)->Unit(benchmark::kMillisecond)->Iterations(40);

// ensure_worktree on a data home that already holds N agents: the reuse path (two prunes,
// the migration scan, the lock check).
void BM_EnsureWorktreeReuse(benchmark::State& state) {
  BenchEnvironment environment;
  TempDir home;
  ScopedEnv zem_home("ZEM_HOME", home.path().string());
  const auto agents = static_cast<int>(state.range(0));
  for (int i = 0; i < agents; ++i) {
    if (!vesk::ensure_worktree("agent-" + std::to_string(i)).ok()) {
      state.SkipWithError("cannot create the agents");
      return;
    }
  }
  for (auto _ : state) {
    if (!vesk::ensure_worktree("agent-0").ok()) {
      state.SkipWithError("ensure_worktree failed");
      break;
    }
  }
  state.counters["agents"] = agents;
}
BENCHMARK(BM_EnsureWorktreeReuse)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// One `git worktree prune` in a seed with N worktrees, run directly: the part of the reuse
// path that grows with N.
void BM_GitWorktreePrune(benchmark::State& state) {
  BenchEnvironment environment;
  TempDir home;
  ScopedEnv zem_home("ZEM_HOME", home.path().string());
  const auto agents = static_cast<int>(state.range(0));
  for (int i = 0; i < agents; ++i) {
    if (!vesk::ensure_worktree("agent-" + std::to_string(i)).ok()) {
      state.SkipWithError("cannot create the agents");
      return;
    }
  }
  vesk::platform::ProcessCommand command;
  command.program = "git";
  command.args = {"-C", (home.path() / "psyches" / "tracked" / "seed").string(), "worktree", "prune"};
  for (auto _ : state) {
    if (!vesk::platform::run_process(command).ok()) {
      state.SkipWithError("prune failed");
      break;
    }
  }
}
BENCHMARK(BM_GitWorktreePrune)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
