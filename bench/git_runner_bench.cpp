// Cost of the git runner (watchdog thread, both outputs drained, own process group) against
// the same `git --version` started and waited for with bare system calls.
//
// Run: build/default/git_runner_bench --benchmark_repetitions=20
//        --benchmark_enable_random_interleaving=true --benchmark_min_time=0.3
//        --benchmark_report_aggregates_only=true
// The baseline spawns through the C library directly on purpose, so this file uses the
// system headers that the library keeps inside its platform layer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "vesk/git.h"

extern char** environ;

namespace {

void BM_RunGitVersion(benchmark::State& state) {
  for (auto _ : state) {
    auto result = vesk::run_git({"--version"}, std::nullopt, std::chrono::seconds(5));
    if (!result.ok()) {
      state.SkipWithError("git --version failed");
      break;
    }
    benchmark::DoNotOptimize(result.value());
  }
}

// The process facility alone, without the watchdog thread of the runner.
void BM_RunProcessGitVersion(benchmark::State& state) {
  vesk::platform::ProcessCommand command;
  command.program = "git";
  command.args = {"--version"};
  command.timeout = std::chrono::seconds(5);
  for (auto _ : state) {
    auto result = vesk::platform::run_process(command);
    if (!result.ok() || !result.value().status.success()) {
      state.SkipWithError("git --version failed");
      break;
    }
    benchmark::DoNotOptimize(result.value());
  }
}

// Spawns `program` with stdout on a pipe, stdin and stderr on /dev/null, reads to the end
// and waits: the least any runner has to do. With search_path, posix_spawnp looks git up on
// PATH in the child; without it, `program` is already a full path.
bool bare_spawn(const char* program, bool search_path) {
  char name[] = "git";
  char version[] = "--version";
  char* argv[] = {name, version, nullptr};
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = search_path ? posix_spawnp(&pid, program, &actions, nullptr, argv, environ)
                             : posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (rc != 0) {
    close(ends[0]);
    return false;
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(ends[0], buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(ends[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  benchmark::DoNotOptimize(out);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_BareSpawnGitVersion(benchmark::State& state) {
  for (auto _ : state) {
    if (!bare_spawn("git", true)) {
      state.SkipWithError("bare git --version failed");
      break;
    }
  }
}

// The same with git's full path found once up front, so no PATH search is timed at all.
void BM_BareSpawnResolvedGitVersion(benchmark::State& state) {
  std::string path;
  const char* search = std::getenv("PATH");
  std::string dirs = search != nullptr ? search : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size() && path.empty();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/git";
    if (end > start && access(candidate.c_str(), X_OK) == 0) path = candidate;
    start = end + 1;
  }
  for (auto _ : state) {
    if (path.empty() || !bare_spawn(path.c_str(), false)) {
      state.SkipWithError("bare git --version failed");
      break;
    }
  }
}

BENCHMARK(BM_BareSpawnGitVersion)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareSpawnResolvedGitVersion)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RunGitVersion)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RunProcessGitVersion)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
