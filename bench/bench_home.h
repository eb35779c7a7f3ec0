// What the benchmarks that start the vesk executable share: running a command and timing it,
// plain git commands (the floors), and a user's machine with a data home of many agents built
// once per benchmark binary.
//
// A home of N agents is made the way vesk lays one out: `vesk worktree` makes the seed and the
// first agent (and its origin remote when sync is on); the other agents are linked worktrees of
// the seed at <data home>/psyches/tracked/agents/<id> on branch a-<id>, each branch one commit
// of notes on top of main (all written by one `git fast-import`), each worktree's entry in the
// seed written as `git worktree add` writes it and filled by `git reset --hard`. With sync on,
// every branch is pushed to a bare remote in one `git push`, as after a sync. Every agent also
// has one file that is not committed, as an agent's live notes usually are. The home is checked
// with `git worktree list` and `vesk status --json` before it is used.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/sync/sync_log.h"
#include "platform/file_lock.h"
#include "platform/file_mode.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "support/test_support.h"
#include "support/vesk_process.h"
#include "vesk/data_home.h"

namespace vesk::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What one command gave: an empty failure when it ran and exited 0.
struct Ran {
  std::string failure;
  std::string out;
};

inline Ran run_command(const platform::ProcessCommand& command) {
  auto result = platform::run_process(command);
  if (!result.ok()) return {command.program + ": " + result.error().describe(), {}};
  const platform::ProcessResult& done = result.value();
  if (done.timed_out) return {command.program + " timed out", done.out};
  if (!done.status.success()) {
    std::string line = command.program;
    for (const std::string& arg : command.args) line += " " + arg;
    return {line.substr(0, 200) + " failed: " + done.err.substr(0, 400) + done.out.substr(0, 400),
            done.out};
  }
  return {{}, done.out};
}

// An empty text on success, else what went wrong.
inline std::string run(const platform::ProcessCommand& command) {
  return run_command(command).failure;
}

inline platform::ProcessCommand git_command(const fs::path& dir, std::vector<std::string> args) {
  platform::ProcessCommand command;
  command.program = "git";
  command.args = {"-C", dir.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.timeout = std::chrono::minutes(5);
  return command;
}

inline std::string git(const fs::path& dir, std::vector<std::string> args) {
  return run(git_command(dir, std::move(args)));
}

// The identity the floors commit with (vesk uses its own, fixed one).
inline const std::vector<std::string> FLOOR_IDENTITY = {"-c", "user.name=bench", "-c",
                                                        "user.email=bench@localhost"};

// `git -c <identity> ... <args>` in `dir`: a floor's commit, rebase or pull.
inline std::string git_as_user(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = FLOOR_IDENTITY;
  all.insert(all.end(), args.begin(), args.end());
  return git(dir, std::move(all));
}

// Runs `each(i)` for i in [0, count) on `threads` threads; the first failure text, if any.
template <typename Each>
std::string for_each_parallel(int count, int threads, const Each& each) {
  std::atomic<int> next{0};
  std::mutex failure_mutex;
  std::string failure;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        std::string failed = each(i);
        if (failed.empty()) continue;
        const std::lock_guard<std::mutex> hold(failure_mutex);
        if (failure.empty()) failure = std::move(failed);
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  return failure;
}

inline std::string agent_name(int i) { return "agent-" + std::to_string(i); }

// The event the host hands the prompt hook on stdin.
inline constexpr const char* PROMPT_EVENT =
    R"({"hook_event_name":"UserPromptSubmit","prompt":"hello","cwd":"."})";

enum class Sync { Off, On };

// A user's machine: a HOME with the host's files, a data home below it (<HOME>/.zem) holding
// `agents` agents, the project repository the commands run in, and with sync on a bare
// remote that has every agent's branch. failure() says why it could not be built.
class AgentHome {
 public:
  AgentHome(int agents, Sync sync) : agents_(agents), sync_(sync) { failure_ = build(); }

  const std::string& failure() const { return failure_; }
  int agents() const { return agents_; }
  const fs::path& home() const { return dir_.path(); }
  fs::path data_home() const { return home() / ".zem"; }
  HomeLayout layout() const { return HomeLayout{data_home()}; }
  fs::path seed() const { return layout().seed(); }
  fs::path worktree(int i) const { return layout().agent(agent_name(i)); }
  fs::path remote() const { return home() / "remote.git"; }
  fs::path project() const { return home() / "project"; }

  // This build's vesk with the sandbox's environment, run in the project repository.
  platform::ProcessCommand vesk(std::vector<std::string> args) const {
    platform::ProcessCommand command = test::vesk_command(home(), test::cli_exe_path());
    command.args = std::move(args);
    command.working_dir = project();
    command.stdin_mode = platform::StreamMode::Null;
    command.timeout = std::chrono::minutes(10);
    return command;
  }

  // `vesk hook-prompt` given the host's event.
  platform::ProcessCommand hook_prompt() const {
    platform::ProcessCommand command = vesk({"hook-prompt"});
    command.input = PROMPT_EVENT;
    return command;
  }

  // Names agent-0 ... agent-<count - 1> live in the host's LIVE_AGENT_IDS.json.
  void set_live_agents(int count) const {
    nlohmann::json ids = nlohmann::json::array();
    for (int i = 0; i < count; ++i) ids.push_back(agent_name(i));
    const nlohmann::json live = {{"ids", ids}, {"last_used", agent_name(0)}};
    test::write_file(home() / ".claude" / "LIVE_AGENT_IDS.json", live.dump());
  }

  // The agents' branches as refspecs: "+refs/heads/a-<id>:refs/remotes/origin/a-<id>" to fetch
  // them, "refs/heads/a-<id>:refs/heads/a-<id>" to push them.
  std::vector<std::string> fetch_refspecs() const {
    std::vector<std::string> specs;
    for (int i = 0; i < agents_; ++i) {
      const std::string branch = "a-" + agent_name(i);
      specs.push_back("+refs/heads/" + branch + ":refs/remotes/origin/" + branch);
    }
    return specs;
  }
  std::vector<std::string> push_refspecs() const {
    std::vector<std::string> specs;
    for (int i = 0; i < agents_; ++i) {
      const std::string branch = "a-" + agent_name(i);
      specs.push_back("refs/heads/" + branch + ":refs/heads/" + branch);
    }
    return specs;
  }

  // The floor of a sync of every agent: one fetch of all their branches in the seed, then one
  // push of all of them, as plain git commands. Empty on success.
  std::string batched_fetch_and_push() const {
    std::vector<std::string> fetch = {"fetch", "-q", "origin"};
    const auto fetch_specs = fetch_refspecs();
    fetch.insert(fetch.end(), fetch_specs.begin(), fetch_specs.end());
    if (std::string failed = git(seed(), fetch); !failed.empty()) return failed;
    std::vector<std::string> push = {"push", "--porcelain", "origin"};
    const auto push_specs = push_refspecs();
    push.insert(push.end(), push_specs.begin(), push_specs.end());
    return git(seed(), push);
  }

  // Whether the data home's background pull is running: its lock is held.
  bool background_pull_running() const {
    auto lock = platform::FileLock::try_acquire(layout().background_pull_lock());
    return lock.ok() && !lock.value().has_value();
  }

 private:
  std::string build() {
    // The data home is owner-only; so is everything plain git writes into it here.
    platform::restrict_new_file_modes();
    if (const std::error_code ec = test::write_host_files(home())) {
      return "cannot write the host's files: " + ec.message();
    }
    fs::create_directories(project());
    if (std::string failed = git(project(), {"init", "-q"}); !failed.empty()) return failed;
    if (std::string failed =
            git_as_user(project(), {"commit", "-q", "--allow-empty", "-m", "start"});
        !failed.empty()) {
      return failed;
    }
    if (sync_ == Sync::On) {
      fs::create_directories(remote());
      if (std::string failed = git(remote(), {"init", "-q", "--bare"}); !failed.empty()) {
        return failed;
      }
      if (std::string failed = run(vesk({"-q", "sync", "enable", "--remote", remote().string()}));
          !failed.empty()) {
        return failed;
      }
    }
    if (agents_ == 0) return {};
    // The first agent through vesk: the seed, its settings and (sync on) the origin remote.
    if (std::string failed = run(vesk({"worktree", "--agent", agent_name(0)})); !failed.empty()) {
      return failed;
    }
    test::write_file(worktree(0) / "notes.md", "notes of " + agent_name(0) + "\n");
    if (std::string failed = git(worktree(0), {"add", "notes.md"}); !failed.empty()) return failed;
    if (std::string failed = git_as_user(worktree(0), {"commit", "-q", "-m", "notes"});
        !failed.empty()) {
      return failed;
    }
    if (std::string failed = add_branches(); !failed.empty()) return failed;
    if (std::string failed = for_each_parallel(agents_ - 1, 4, [&](int i) { return link(i + 1); });
        !failed.empty()) {
      return failed;
    }
    if (std::string failed = check_worktrees_listed(); !failed.empty()) return failed;
    for (int i = 0; i < agents_; ++i) {
      test::write_file(worktree(i) / "live.md", "not yet committed\n");
    }
    if (sync_ == Sync::On) {
      std::vector<std::string> push = {"push", "-q", "origin"};
      const auto specs = push_refspecs();
      push.insert(push.end(), specs.begin(), specs.end());
      if (std::string failed = git(seed(), push); !failed.empty()) return failed;
    }
    return check_agents_listed();
  }

  // Branches a-agent-1 ... on main, one commit of notes each, in one git process.
  std::string add_branches() {
    if (agents_ < 2) return {};
    auto main = run_command(git_command(seed(), {"rev-parse", "refs/heads/main"}));
    if (!main.failure.empty()) return main.failure;
    std::string main_id = main.out.substr(0, main.out.find_first_of("\r\n"));
    std::string stream;
    for (int i = 1; i < agents_; ++i) {
      const std::string id = agent_name(i);
      const std::string notes = "notes of " + id + "\n";
      stream += "commit refs/heads/a-" + id + "\n";
      stream += "committer zem-bootstrap <zem-bootstrap@localhost> 1700000000 +0000\n";
      stream += "data 5\nnotes\n";
      stream += "from " + main_id + "\n";
      stream += "M 100644 inline notes.md\ndata " + std::to_string(notes.size()) + "\n" + notes;
      stream += "\n";
    }
    platform::ProcessCommand import = git_command(seed(), {"fast-import", "--quiet"});
    import.input = std::move(stream);
    return run(import);
  }

  // The worktree of agent i on its branch: the entry `git worktree add` makes in the seed and
  // the worktree's pointer to it, written here, then the index and files from `git reset
  // --hard`. (`git worktree add` reads every other entry of the seed first, so adding a thousand
  // one by one takes minutes.)
  std::string link(int i) const {
    const std::string id = agent_name(i);
    const fs::path entry = seed() / "worktrees" / id;
    const fs::path dir = worktree(i);
    fs::create_directories(entry);
    fs::create_directories(dir);
    test::write_file(entry / "gitdir", (dir / ".git").string() + "\n");
    test::write_file(entry / "commondir", "../..\n");
    test::write_file(entry / "HEAD", "ref: refs/heads/a-" + id + "\n");
    test::write_file(dir / ".git", "gitdir: " + entry.string() + "\n");
    return git(dir, {"reset", "-q", "--hard"});
  }

  // git lists the seed and every agent's worktree.
  std::string check_worktrees_listed() const {
    const Ran listed = run_command(git_command(seed(), {"worktree", "list", "--porcelain"}));
    if (!listed.failure.empty()) return listed.failure;
    std::size_t worktrees = 0;
    for (std::size_t at = listed.out.find("worktree "); at != std::string::npos;
         at = listed.out.find("\nworktree ", at + 1)) {
      ++worktrees;
    }
    if (worktrees != static_cast<std::size_t>(agents_) + 1) {
      return "git worktree list shows " + std::to_string(worktrees) + " worktrees, not " +
             std::to_string(agents_ + 1);
    }
    return {};
  }

  // vesk itself lists every agent.
  std::string check_agents_listed() const {
    const Ran status = run_command(vesk({"status", "--json"}));
    if (!status.failure.empty()) return status.failure;
    const auto parsed = nlohmann::json::parse(status.out, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("agents") ||
        parsed["agents"].size() != static_cast<std::size_t>(agents_)) {
      return "vesk status does not list the " + std::to_string(agents_) + " agents made";
    }
    return {};
  }

  test::TempDir dir_;
  int agents_;
  Sync sync_;
  std::string failure_;
};

// The home of `agents` agents with that sync, made on first use and kept until the benchmark
// binary exits: building one of a thousand agents takes a while.
inline const AgentHome& shared_home(int agents, Sync sync) {
  // Every git command of the benchmark, vesk's included, ignores the machine's git settings.
  static const test::IsolatedGitConfig git_config;
  static std::map<std::pair<int, Sync>, std::unique_ptr<AgentHome>> homes;
  auto& home = homes[{agents, sync}];
  if (!home) home = std::make_unique<AgentHome>(agents, sync);
  return *home;
}

// One side of a comparison: `prepare` (untimed, may be empty) puts the machine in the state
// the side starts from, `run` is timed. Each returns an empty text on success.
struct Side {
  std::function<std::string()> run;
  std::function<std::string()> prepare = {};
};

// Each iteration runs every side once, the order turned by one each iteration so that the
// machine's load falls on all alike. The mean milliseconds of each side's run, or empty with
// the benchmark marked failed.
inline std::vector<double> time_sides(benchmark::State& state, const std::vector<Side>& sides) {
  std::vector<double> total(sides.size(), 0.0);
  std::size_t round = 0;
  std::string failure;
  for (auto _ : state) {
    for (std::size_t k = 0; k < sides.size() && failure.empty(); ++k) {
      const Side& side = sides[(k + round) % sides.size()];
      if (side.prepare) {
        state.PauseTiming();
        failure = side.prepare();
        state.ResumeTiming();
        if (!failure.empty()) break;
      }
      const auto start = Clock::now();
      failure = side.run();
      total[(k + round) % sides.size()] += ms_since(start);
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return {};
    }
    ++round;
  }
  if (round == 0) return {};
  for (double& mean : total) mean /= static_cast<double>(round);
  return total;
}

// How long a background pull may take before the benchmark gives up on it.
inline constexpr auto PULL_LIMIT = std::chrono::minutes(10);
// A pull that has let go of its lock this long without having pulled every agent has ended.
inline constexpr auto ENDED_GRACE = std::chrono::seconds(3);

// How long a condition has held without a break, noted every few milliseconds.
class Stretch {
 public:
  // Notes whether the condition holds now; how long it has held since it last did not.
  Clock::duration note(bool holds) {
    const auto now = Clock::now();
    if (!holds || !holding_) since_ = now;
    holding_ = holds;
    return holds ? now - since_ : Clock::duration::zero();
  }
  Clock::time_point since() const { return since_; }

 private:
  bool holding_ = false;
  Clock::time_point since_{};
};

// The agents with a pull line in the data home's sync log (and its rotated file).
inline std::set<std::string> pulled_agents(const AgentHome& home) {
  std::set<std::string> agents;
  for (const fs::path& log : {home.layout().rotated_sync_log(), home.layout().sync_log()}) {
    const std::string text = test::read_file(log);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const auto entry = parse_sync_log_line(std::string_view(text).substr(start, end - start));
      if (entry && entry->step == "pull") agents.insert(entry->agent_id);
      start = end + 1;
    }
  }
  return agents;
}

inline std::string clear_sync_log(const AgentHome& home) {
  std::error_code ec;
  fs::remove(home.layout().sync_log(), ec);
  if (ec) return "cannot remove the sync log: " + ec.message();
  fs::remove(home.layout().rotated_sync_log(), ec);
  if (ec) return "cannot remove the rotated sync log: " + ec.message();
  return {};
}

// Waits until every one of `live` agents has a pull line and no background pull runs. Empty
// on success.
inline std::string wait_for_background_pull(const AgentHome& home, int live) {
  const auto give_up = Clock::now() + PULL_LIMIT;
  Stretch idle;
  for (;;) {
    const bool running = home.background_pull_running();
    const std::size_t pulled = pulled_agents(home).size();
    if (!running && pulled >= static_cast<std::size_t>(live)) return {};
    if (idle.note(!running) > ENDED_GRACE) {
      return "the background pull ended after pulling " + std::to_string(pulled) + " of " +
             std::to_string(live) + " agents";
    }
    if (Clock::now() > give_up) return "the background pull did not finish in time";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace vesk::bench
