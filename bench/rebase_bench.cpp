// The rebase step of a pull alone, in an agent worktree of 10,000 files: one local commit
// replayed onto one incoming commit that changed another file. vesk's rebase in the object
// store (rebase_in_store, which a pull uses for such a commit) and its scratch rebase
// (rebase_in_scratch, sparse as a pull calls it where the store cannot serve, and with a full
// checkout for comparison) beside two floors of plain git in the same iterations:
//
// - a sparse scratch: `git worktree add --no-checkout`, the files the local commit touches
//   written as the scratch's sparse-checkout patterns, `read-tree -mu`, `rebase`, `rev-parse`
//   and `worktree remove`;
// - the object store alone: `git merge-tree --write-tree` and `git commit-tree` (git 2.39 has
//   no --merge-base, so the merge base is the fork point, which is right for one commit).
//
// Before the timing, the five ways are checked to give the same tree. Nothing moves a branch,
// so every iteration starts from the same commits. Counters: vesk_ms (the store),
// vesk_scratch_ms, vesk_full_ms, sparse_floor_ms, merge_tree_floor_ms, ratio (vesk_ms to the
// merge-tree floor), ratio_sparse (vesk_scratch_ms to the sparse floor).
//
// Run: build/default/rebase_bench
#include <benchmark/benchmark.h>

#include <string>

#include "bench_home.h"
#include "common/sync/scratch_rebase.h"
#include "common/sync/store_rebase.h"
#include "vesk/agent_lock.h"
#include "vesk/tracked/worktree.h"

namespace {

namespace fs = std::filesystem;
using vesk::bench::Ran;
using vesk::bench::Side;

constexpr int FILES = 10000;
constexpr int DIRS = 100;
constexpr const char* BRANCH = "a-brisk";

std::string out_of(const fs::path& dir, std::vector<std::string> args, std::string* failure) {
  const Ran ran = vesk::bench::run_command(vesk::bench::git_command(dir, std::move(args)));
  if (!ran.failure.empty() && failure->empty()) *failure = ran.failure;
  std::string out = ran.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The agent's worktree with FILES committed files, and the two commits to replay one onto.
struct Fixture {
  fs::path worktree;
  std::string local;     // the agent's own commit on top of base
  std::string upstream;  // the incoming commit on top of base
  std::string failure;

  explicit Fixture(const fs::path& dir) : worktree(dir) {
    for (int d = 0; d < DIRS; ++d) fs::create_directories(dir / ("d" + std::to_string(d)));
    for (int i = 0; i < FILES; ++i) {
      const std::string name = std::to_string(i);
      vesk::test::write_file(dir / ("d" + std::to_string(i % DIRS)) / ("f" + name + ".md"),
                             "file " + name + "\n");
    }
    std::string failed;
    (void)out_of(dir, {"add", "-A"}, &failed);
    (void)out_of(dir, {"-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "-m", "files"},
                 &failed);
    const std::string base = out_of(dir, {"rev-parse", "HEAD"}, &failed);
    upstream = commit_change(dir / "d1" / "f1.md", "incoming", &failed);
    (void)out_of(dir, {"reset", "-q", "--hard", base}, &failed);
    local = commit_change(dir / "d2" / "f2.md", "local", &failed);
    failure = failed;
  }

  std::string commit_change(const fs::path& file, const std::string& subject,
                            std::string* failed) const {
    vesk::test::write_file(file, vesk::test::read_file(file) + subject + " line\n");
    (void)out_of(worktree,
                 {"-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "-am", subject},
                 failed);
    return out_of(worktree, {"rev-parse", "HEAD"}, failed);
  }
};

// The sparse floor: the replay in a scratch worktree holding only the touched files. The new
// tip in `tip`.
std::string sparse_scratch_rebase(const Fixture& fixture, const fs::path& scratch,
                                  const fs::path& seed, std::string* tip) {
  std::string failed;
  const std::string touched = out_of(
      fixture.worktree,
      {"diff", "--name-only", "--no-renames", fixture.upstream + "..." + fixture.local}, &failed);
  (void)out_of(
      fixture.worktree,
      {"worktree", "add", "--detach", "--no-checkout", "--quiet", scratch.string(), fixture.local},
      &failed);
  if (!failed.empty()) return failed;
  std::string patterns = ".gitattributes\n";
  for (std::size_t start = 0; start < touched.size();) {
    std::size_t end = touched.find('\n', start);
    if (end == std::string::npos) end = touched.size();
    patterns += "/" + touched.substr(start, end - start) + "\n";
    start = end + 1;
  }
  const fs::path info = seed / "worktrees" / scratch.filename() / "info";
  fs::create_directories(info);
  vesk::test::write_file(info / "sparse-checkout", patterns);
  (void)out_of(scratch, {"-c", "core.sparseCheckout=true", "read-tree", "-mu", "HEAD"}, &failed);
  (void)out_of(scratch,
               {"-c", "core.sparseCheckout=true", "-c", "user.name=b", "-c", "user.email=b@b",
                "rebase", "-q", fixture.upstream},
               &failed);
  *tip = out_of(scratch, {"rev-parse", "HEAD"}, &failed);
  (void)out_of(fixture.worktree, {"worktree", "remove", "--force", "--force", scratch.string()},
               &failed);
  return failed;
}

// The object-store floor: the merged tree and a commit of it on top of upstream.
std::string merge_tree_rebase(const Fixture& fixture, std::string* tip) {
  std::string failed;
  const std::string tree = out_of(
      fixture.worktree, {"merge-tree", "--write-tree", fixture.upstream, fixture.local}, &failed);
  *tip = out_of(fixture.worktree,
                {"-c", "user.name=b", "-c", "user.email=b@b", "commit-tree", tree, "-p",
                 fixture.upstream, "-m", "local"},
                &failed);
  return failed;
}

std::string vesk_rebase(const Fixture& fixture, vesk::ScratchCheckout checkout, std::string* tip) {
  auto rebased =
      vesk::rebase_in_scratch(fixture.worktree, BRANCH, fixture.local, fixture.upstream, checkout);
  if (!rebased.ok()) return "rebase_in_scratch: " + rebased.error().stderr_text;
  *tip = rebased.value().commit;
  return {};
}

std::string vesk_store_rebase(const Fixture& fixture, std::string* tip) {
  auto rebased = vesk::rebase_in_store(fixture.worktree, {fixture.local}, fixture.upstream);
  if (!rebased) return "rebase_in_store declined";
  *tip = *rebased;
  return {};
}

void BM_RebaseStepIn10000Files(benchmark::State& state) {
  const vesk::test::IsolatedGitConfig git_config;
  const vesk::test::ScopedDataHome home;
  auto worktree = vesk::ensure_worktree("brisk");
  if (!worktree.ok()) {
    state.SkipWithError("cannot make the agent");
    return;
  }
  const Fixture fixture(worktree.value());
  if (!fixture.failure.empty()) {
    state.SkipWithError(fixture.failure.c_str());
    return;
  }
  auto lock = vesk::AgentLock::acquire(vesk::test::agent_id("brisk"));
  if (!lock.ok() || !lock.value()) {
    state.SkipWithError("cannot take the agent's lock");
    return;
  }
  const vesk::test::TempDir scratch_parent;
  const fs::path scratch = scratch_parent.path() / "floor-scratch";
  const fs::path seed = home.path() / "psyches" / "tracked" / "seed";

  // All five ways give the same tree.
  std::string tips[5];
  std::string failed = vesk_rebase(fixture, vesk::ScratchCheckout::Sparse, &tips[0]);
  if (failed.empty()) failed = vesk_rebase(fixture, vesk::ScratchCheckout::Full, &tips[1]);
  if (failed.empty()) failed = sparse_scratch_rebase(fixture, scratch, seed, &tips[2]);
  if (failed.empty()) failed = merge_tree_rebase(fixture, &tips[3]);
  if (failed.empty()) failed = vesk_store_rebase(fixture, &tips[4]);
  for (int i = 1; i < 5 && failed.empty(); ++i) {
    if (out_of(fixture.worktree, {"rev-parse", tips[i] + "^{tree}"}, &failed) !=
        out_of(fixture.worktree, {"rev-parse", tips[0] + "^{tree}"}, &failed)) {
      failed = "the rebases give different trees";
    }
  }
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }

  std::string tip;
  const auto means = vesk::bench::time_sides(
      state, {Side{[&] { return vesk_store_rebase(fixture, &tip); }},
              Side{[&] { return vesk_rebase(fixture, vesk::ScratchCheckout::Sparse, &tip); }},
              Side{[&] { return vesk_rebase(fixture, vesk::ScratchCheckout::Full, &tip); }},
              Side{[&] { return sparse_scratch_rebase(fixture, scratch, seed, &tip); }},
              Side{[&] { return merge_tree_rebase(fixture, &tip); }}});
  if (means.empty()) return;
  state.counters["vesk_ms"] = means[0];
  state.counters["vesk_scratch_ms"] = means[1];
  state.counters["vesk_full_ms"] = means[2];
  state.counters["sparse_floor_ms"] = means[3];
  state.counters["merge_tree_floor_ms"] = means[4];
  state.counters["ratio"] = means[0] / means[4];
  state.counters["ratio_sparse"] = means[1] / means[3];
}
BENCHMARK(BM_RebaseStepIn10000Files)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
