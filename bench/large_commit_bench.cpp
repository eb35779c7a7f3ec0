// Peak memory of the git processes of `vesk commit` of a 100 MB payload (sync off), beside
// plain `git add` and `git commit -q` of the same payload in the same iterations.
//
// Every git is measured on its own: vesk runs with a directory first on its PATH holding `git`,
// a link to this benchmark, which then runs the real git, waits for it with wait4 and appends
// the child's peak resident size (ru_maxrss) and its arguments to a log. The floor's two git
// commands go through the same link. Each round writes a new payload over the committed one,
// so a commit that summarises its changes reads both versions, as it would in use.
//
// Counters (MB of peak resident size): vesk_commit_peak_mb (vesk's `git commit`),
// vesk_git_peak_mb (the largest of all the gits vesk ran, `git add` included, which maps the
// whole file), floor_commit_peak_mb (`git commit -q`), floor_add_peak_mb, ratio (vesk's commit
// to the floor's); and vesk_ms, floor_ms.
//
// Run: build/default/large_commit_bench (POSIX; writes about 1 GB under the temporary
// directory, removed at the end)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_home.h"
#include "platform/self_path.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vesk::bench::AgentHome;
using vesk::bench::Side;
using vesk::bench::Sync;

// Set for the measured git: where its line goes, and the real git it runs.
constexpr const char* PEAK_LOG_ENV = "VESK_BENCH_GIT_PEAK_LOG";
constexpr const char* REAL_GIT_ENV = "VESK_BENCH_REAL_GIT";

constexpr std::size_t PAYLOAD_BYTES = std::size_t{100} * 1000 * 1000;

// This program as `git`: runs the real one with the same arguments and streams, and logs
// "<peak KiB>\t<arguments>". Exits as the real git did.
int run_measured_git(const char* log, int argc, char** argv) {
  const char* real = std::getenv(REAL_GIT_ENV);
  if (real == nullptr) return 127;
  argv[0] = const_cast<char*>(real);
  pid_t pid = -1;
  if (posix_spawn(&pid, real, nullptr, nullptr, argv, environ) != 0) return 127;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  std::string line = std::to_string(usage.ru_maxrss) + "\t";
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
  line += "\n";
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!write(fd, line.data(), line.size());
    close(fd);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// git's subcommand in a logged argument list: the first word that is no option (nor the value
// of -C or -c).
std::string subcommand(const std::string& args) {
  std::istringstream words(args);
  std::string word;
  while (words >> word) {
    if (word == "-C" || word == "-c") {
      words >> word;
    } else if (word.empty() || word[0] != '-') {
      return word;
    }
  }
  return {};
}

// The largest peak in the log, in MB, of the gits whose subcommand is `only` (any when empty).
double peak_mb(const fs::path& log, const std::string& only) {
  std::ifstream lines(log);
  std::string line;
  long most = 0;
  while (std::getline(lines, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (!only.empty() && subcommand(line.substr(tab + 1)) != only) continue;
    most = std::max(most, std::strtol(line.c_str(), nullptr, 10));
  }
  return static_cast<double>(most) / 1024.0;
}

// PAYLOAD_BYTES that do not compress and differ from round to round.
std::string write_payload(const fs::path& file, std::uint64_t round) {
  std::string bytes(PAYLOAD_BYTES, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull * (round + 1);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(&bytes[i], &state, 8);
  }
  const std::error_code ec = vesk::test::write_bytes(file, bytes);
  return ec ? "cannot write the payload: " + ec.message() : std::string();
}

void BM_CommitOf100MBPayload(benchmark::State& state) {
  const AgentHome& home = vesk::bench::shared_home(1, Sync::Off);
  if (!home.failure().empty()) {
    state.SkipWithError(home.failure().c_str());
    return;
  }
  auto self = vesk::platform::current_executable_path();
  if (!self.ok()) {
    state.SkipWithError("cannot locate this benchmark");
    return;
  }
  const vesk::test::TempDir wrapper;
  std::error_code ec;
  fs::create_symlink(self.value(), wrapper.path() / "git", ec);
  if (ec) {
    state.SkipWithError("cannot link the measuring git");
    return;
  }
  const fs::path log = wrapper.path() / "peaks.log";
  const std::vector<std::pair<std::string, std::string>> measured = {
      {"PATH", vesk::test::path_with_first(wrapper.path())},
      {PEAK_LOG_ENV, log.string()},
      {REAL_GIT_ENV, vesk::test::FakeGit::real_git()}};
  const auto with_measuring = [&](vesk::platform::ProcessCommand command) {
    command.env_set.insert(command.env_set.end(), measured.begin(), measured.end());
    return command;
  };
  const auto measured_git = [&](std::vector<std::string> args) {
    auto command = vesk::bench::git_command(home.worktree(0), std::move(args));
    command.program = (wrapper.path() / "git").string();
    return with_measuring(command);
  };

  const fs::path payload = home.worktree(0) / "payload.bin";
  std::uint64_t round = 0;
  // The file is committed once first, so every measured commit replaces a version.
  std::string failed = write_payload(payload, round++);
  if (failed.empty()) failed = vesk::bench::git(home.worktree(0), {"add", "payload.bin"});
  if (failed.empty()) {
    failed = vesk::bench::git_as_user(home.worktree(0), {"commit", "-q", "-m", "first payload"});
  }
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }

  const auto commit =
      with_measuring(home.vesk({"commit", "--agent", "agent-0", "-m", "payload", "payload.bin"}));
  const auto add = measured_git({"add", "payload.bin"});
  std::vector<std::string> commit_q = vesk::bench::FLOOR_IDENTITY;
  commit_q.insert(commit_q.end(), {"commit", "-q", "-m", "payload"});
  const auto floor_commit = measured_git(commit_q);

  double vesk_commit = 0, vesk_any = 0, floor_add = 0, floor_commit_peak = 0;
  const auto fresh = [&]() -> std::string {
    fs::remove(log, ec);
    return write_payload(payload, round++);
  };
  const auto means = vesk::bench::time_sides(
      state, {Side{[&] {
                     std::string failure = vesk::bench::run(commit);
                     vesk_commit = std::max(vesk_commit, peak_mb(log, "commit"));
                     vesk_any = std::max(vesk_any, peak_mb(log, ""));
                     return failure;
                   },
                   fresh},
              Side{[&] {
                     std::string failure = vesk::bench::run(add);
                     if (failure.empty()) failure = vesk::bench::run(floor_commit);
                     floor_add = std::max(floor_add, peak_mb(log, "add"));
                     floor_commit_peak = std::max(floor_commit_peak, peak_mb(log, "commit"));
                     return failure;
                   },
                   fresh}});
  if (means.empty()) return;
  state.counters["vesk_commit_peak_mb"] = vesk_commit;
  state.counters["vesk_git_peak_mb"] = vesk_any;
  state.counters["floor_commit_peak_mb"] = floor_commit_peak;
  state.counters["floor_add_peak_mb"] = floor_add;
  state.counters["ratio"] = floor_commit_peak > 0 ? vesk_commit / floor_commit_peak : 0;
  state.counters["vesk_ms"] = means[0];
  state.counters["floor_ms"] = means[1];
}
BENCHMARK(BM_CommitOf100MBPayload)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Started as the measuring `git`.
  if (const char* log = std::getenv(PEAK_LOG_ENV)) return run_measured_git(log, argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
