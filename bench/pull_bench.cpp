// Cost of a pull (sync_pull) next to the stash-based pull it replaced, which stashed the
// worktree, rebased it in place and applied the stash again. The stash-based steps are
// spelled out here with the same git commands and the same bookkeeping, so both run side by
// side in one benchmark run, on twin machines in the same state, alternating which goes first.
//
// Cases: a pull with nothing to bring; a pull that brings one commit into an agent worktree
// of 1000 files; and the same when the agent has a commit of its own (a rebase). Each agent
// worktree also holds an uncommitted edit, as an agent's live notes usually are.
//
// The same pull is also timed next to plain git doing the job in a twin worktree (counters
// library_ms, git_ms, ratio): one `git fetch` when there is nothing to bring, and
// `git pull --rebase` for one incoming commit onto one local commit in 1000 files. There
// neither worktree holds an uncommitted edit (git pull --rebase refuses to run over one), and
// after each round both branches are reset to the remote's, so that every round replays
// exactly one local commit.
//
// Run: build/default/pull_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/sync/sync_bookkeeping.h"
#include "common/sync/sync_log.h"
#include "support/sync_machine.h"
#include "vesk/path_text.h"
#include "vesk/sync_limits.h"
#include "vesk/sync_pull_push.h"
#include "vesk/tracked/worktree.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vesk::GitArgs;
using vesk::SYNC_QUICK_TIMEOUT;
using vesk::SYNC_STEP_TIMEOUT;
using vesk::test::ScopedEnv;
using vesk::test::SyncMachine;
using vesk::test::SyncRemote;

constexpr const char* BRANCH = "a-brisk";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool git(const fs::path& dir, const GitArgs& args) {
  return vesk::run_git(dir, args, {.limit = SYNC_STEP_TIMEOUT}).ok();
}

std::optional<std::string> stash_top(const fs::path& dir) {
  auto top = vesk::run_git(dir, {"rev-parse", "-q", "--verify", "refs/stash"},
                           {.limit = SYNC_QUICK_TIMEOUT});
  if (!top.ok() || top.value().empty()) return std::nullopt;
  return std::move(top).value();
}

// The replaced pull, step for step: stash, fetch, rebase in place, books and log, then the
// stash applied again and dropped.
bool stash_based_pull(const fs::path& dir) {
  const vesk::GitOptions with_identity{.limit = SYNC_STEP_TIMEOUT, .commit_identity = true};
  const auto before = stash_top(dir);
  (void)vesk::run_git(dir, {"stash", "--include-untracked"}, with_identity);
  const auto stashed = stash_top(dir);
  if (!git(dir, {"fetch", "origin", BRANCH})) return false;
  const vesk::GitOutcome rebased = [&]() -> vesk::GitOutcome {
    auto run = vesk::run_git(dir, {"rebase", "-X", "theirs", "origin/a-brisk"}, with_identity);
    if (run.ok()) return {};
    return vesk::make_error(std::move(run).error());
  }();
  vesk::record_sync_outcome(rebased);
  vesk::log_sync_step(BRANCH, vesk::SyncStep::Pull, rebased);
  if (stashed && stashed != before) {
    (void)vesk::run_git(dir, {"stash", "apply", *stashed}, with_identity);
    (void)vesk::run_git(dir, {"stash", "list", "--format=%H"}, {.limit = SYNC_QUICK_TIMEOUT});
    (void)vesk::run_git(dir, {"stash", "drop", "-q", "stash@{0}"}, {.limit = SYNC_QUICK_TIMEOUT});
  }
  return rebased.ok();
}

// A machine whose agent worktree holds `files` committed files (pushed) and one uncommitted
// edit.
struct BenchMachine {
  SyncMachine machine;
  fs::path worktree;

  BenchMachine(const SyncRemote& remote, int files, bool uncommitted_edit = true)
      : machine(remote) {
    worktree = machine.worktree();
    if (files > 0) {
      for (int i = 0; i < files; ++i) {
        vesk::test::write_file(worktree / ("file-" + std::to_string(i) + ".md"),
                               "file " + std::to_string(i) + "\n");
      }
      git(worktree, {"add", "-A"});
      git(worktree, {"commit", "-q", "-m", "files"});
    }
    machine.commit("notes.md", "notes\n");
    if (uncommitted_edit)
      vesk::test::write_file(worktree / "notes.md", "notes\nuncommitted line\n");
  }
};

enum class Incoming { Nothing, OneCommit, OneCommitOntoALocalOne };

const GitArgs BENCH_IDENTITY = {"-c", "user.name=b", "-c", "user.email=b@b"};

// What round `tag` brings: a commit from the other machine, and a local one on each side
// when it is to be rebased.
void set_up_round(const SyncMachine& other, const std::vector<BenchMachine*>& sides,
                  Incoming incoming, const std::string& tag) {
  if (incoming != Incoming::Nothing) other.commit("other-" + tag + ".md", tag + "\n");
  if (incoming != Incoming::OneCommitOntoALocalOne) return;
  for (BenchMachine* side : sides) {
    vesk::test::write_file(side->worktree / ("local-" + tag + ".md"), tag);
    git(side->worktree, {"add", "--", "local-" + tag + ".md"});
    GitArgs commit = BENCH_IDENTITY;
    commit.insert(commit.end(), {"commit", "-q", "-m", "local " + tag});
    git(side->worktree, commit);
  }
}

// The twin starts from the same branch as the remote's.
void start_from_the_remote(BenchMachine& twin) {
  const auto on = twin.machine.use();
  git(twin.worktree, {"fetch", "-q", "origin", BRANCH});
  git(twin.worktree, {"reset", "-q", "--keep", "origin/a-brisk"});
}

// Times sync_pull on one machine and the stash-based pull on its twin, each iteration in the
// same state; reports both and their ratio.
void compare_pulls(benchmark::State& state, int files, Incoming incoming) {
  const SyncRemote remote;
  BenchMachine library(remote, files);
  BenchMachine stash(remote, 0);
  start_from_the_remote(stash);
  const SyncMachine other(remote);
  (void)other.pull();

  double library_ms = 0, stash_ms = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    set_up_round(other, {&library, &stash}, incoming, std::to_string(round));
    state.ResumeTiming();

    bool ok = true;
    for (int side = 0; side < 2; ++side) {
      const bool library_side = (side == 0) == (round % 2 == 0);
      BenchMachine& machine = library_side ? library : stash;
      const auto on = machine.machine.use();
      const auto start = Clock::now();
      ok = ok && (library_side ? vesk::sync_pull(BRANCH, machine.worktree).ok()
                               : stash_based_pull(machine.worktree));
      (library_side ? library_ms : stash_ms) += ms_since(start);
    }
    if (!ok) {
      state.SkipWithError("a pull failed");
      break;
    }
    ++round;
  }
  if (round == 0) return;
  state.counters["library_ms"] = library_ms / round;
  state.counters["stash_ms"] = stash_ms / round;
  state.counters["ratio"] = library_ms / stash_ms;
}

void BM_PullNothingToBring(benchmark::State& state) { compare_pulls(state, 0, Incoming::Nothing); }
BENCHMARK(BM_PullNothingToBring)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PullOneCommitInto1000Files(benchmark::State& state) {
  compare_pulls(state, 1000, Incoming::OneCommit);
}
BENCHMARK(BM_PullOneCommitInto1000Files)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PullOneCommitOntoALocalCommitIn1000Files(benchmark::State& state) {
  compare_pulls(state, 1000, Incoming::OneCommitOntoALocalOne);
}
BENCHMARK(BM_PullOneCommitOntoALocalCommitIn1000Files)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// One side's pull, timed into `elapsed_ms`: sync_pull for the library, else `git fetch` when
// nothing comes and `git pull --rebase` when something does.
bool timed_pull(BenchMachine& machine, bool library_side, Incoming incoming, double& elapsed_ms) {
  const auto on = machine.machine.use();
  GitArgs pull = BENCH_IDENTITY;
  pull.insert(pull.end(), {"pull", "-q", "--rebase", "origin", BRANCH});
  const auto start = Clock::now();
  const bool ok =
      library_side
          ? vesk::sync_pull(BRANCH, machine.worktree).ok()
          : git(machine.worktree,
                incoming == Incoming::Nothing ? GitArgs{"fetch", "-q", "origin", BRANCH} : pull);
  elapsed_ms += ms_since(start);
  return ok;
}

// Times sync_pull on one machine and plain git on its twin, each iteration in the same state:
// `git fetch` when nothing comes, else `git pull --rebase` of one commit onto a local one.
void compare_with_plain_git(benchmark::State& state, int files, Incoming incoming) {
  const SyncRemote remote;
  BenchMachine library(remote, files, false);
  BenchMachine plain(remote, 0, false);
  start_from_the_remote(plain);
  const SyncMachine other(remote);
  (void)other.pull();

  double library_ms = 0, git_ms = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    set_up_round(other, {&library, &plain}, incoming, std::to_string(round));
    state.ResumeTiming();

    bool ok = true;
    // The sides take turns at going first.
    for (const bool library_side : {round % 2 == 0, round % 2 != 0}) {
      ok = ok && timed_pull(library_side ? library : plain, library_side, incoming,
                            library_side ? library_ms : git_ms);
    }
    if (incoming == Incoming::OneCommitOntoALocalOne) {
      state.PauseTiming();
      for (BenchMachine* side : {&library, &plain}) {
        ok = ok && git(side->worktree, {"reset", "-q", "--hard", "origin/a-brisk"});
      }
      state.ResumeTiming();
    }
    if (!ok) {
      state.SkipWithError("a pull failed");
      break;
    }
    ++round;
  }
  if (round == 0) return;
  state.counters["library_ms"] = library_ms / round;
  state.counters["git_ms"] = git_ms / round;
  state.counters["ratio"] = library_ms / git_ms;
}

void BM_PullNothingToBringVsGitFetch(benchmark::State& state) {
  compare_with_plain_git(state, 0, Incoming::Nothing);
}
BENCHMARK(BM_PullNothingToBringVsGitFetch)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PullOneCommitOntoALocalCommitIn1000FilesVsGitPullRebase(benchmark::State& state) {
  compare_with_plain_git(state, 1000, Incoming::OneCommitOntoALocalOne);
}
BENCHMARK(BM_PullOneCommitOntoALocalCommitIn1000FilesVsGitPullRebase)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
