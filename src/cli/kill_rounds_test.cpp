// A vesk killed with kill -9 at each lock of a fetch, an update and a commit, alone (its git
// lives on) or with everything it started, and then the next commit, pull and push of the
// agent at once: nothing is stuck, nothing reverted, and every git lock is gone afterwards.
// The moment is made certain by a git that strace holds at its rename of that lock for a few
// seconds. Linux only, with strace installed; VESK_KILL_ROUNDS repeats each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_info.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "support/vesk_process.h"
#include "support/vesk_user.h"
#include "vesk/path_text.h"

namespace vesk::test {
namespace {

// Where the killed command stands when it is killed.
enum class Moment {
  FetchTrackingRef,  // a pull's fetch, at the lock of refs/remotes/origin/a-brisk
  UpdateIndex,       // a pull's update, at the worktree's index.lock (its files being written)
  UpdateFiles,       // a pull's update, holding the index.lock, while it writes notes.md
  UpdateBranch,      // a pull's update, at the lock of refs/heads/a-brisk
  AddIndex,          // a commit's add, at the worktree's index.lock
  CommitIndex,       // a commit, at the worktree's index.lock, which it writes before the
                     // branch moves
  CommitBranch,      // a commit, at the lock of refs/heads/a-brisk: the branch moves
};

struct Round {
  Moment moment;
  bool whole_tree;  // false: vesk alone, its git lives on
  const char* name;
};

// The subcommand whose git strace holds.
std::string held_subcommand(Moment moment) {
  switch (moment) {
    case Moment::FetchTrackingRef:
      return "fetch";
    case Moment::UpdateIndex:
    case Moment::UpdateFiles:
      return "read-tree";
    case Moment::UpdateBranch:
      return "update-ref";
    case Moment::AddIndex:
      return "add";
    case Moment::CommitBranch:
    case Moment::CommitIndex:
      return "commit";
  }
  return "";
}

bool is_pull(Moment moment) {
  return moment == Moment::FetchTrackingRef || moment == Moment::UpdateIndex ||
         moment == Moment::UpdateFiles || moment == Moment::UpdateBranch;
}

// Each held call of the git waits this long first: well within the killed command's
// time limits, so that the kill stops it, not a limit (a commit's half a second is stretched
// tenfold for the killed command).
constexpr int HOLD_US = 2'000'000;

bool strace_installed() {
  platform::ProcessCommand command;
  command.program = "strace";
  command.args = {"-V"};
  const auto run = platform::run_process(command);
  return run.ok() && run.value().status.success();
}

// The strace options that hold the git: every rename it makes, or (with `file`) every
// opening and removal of that one file.
std::string strace_hold(const std::optional<fs::path>& file) {
  const std::string calls = file ? "openat,unlink,unlinkat" : "rename,renameat,renameat2";
  std::string options = "-f -qq -o /dev/null ";
  if (file) options += "-P '" + file->string() + "' ";
  return options + "-e trace=" + calls + " -e inject=" + calls +
         ":delay_enter=" + std::to_string(HOLD_US);
}

// A git on PATH that, once the arm file is there, takes it away and runs the held subcommand
// under strace (strace_hold); every other call runs git as it is.
class HeldGit {
 public:
  HeldGit(const std::string& subcommand, const std::optional<fs::path>& file)
      : git_("if [ -e '" + arm().string() + "' ] && case \" $* \" in *' " + subcommand +
             " '*) true;; *) false;; esac; then\n"
             "  rm -f '" +
             arm().string() + "'\n  exec strace " + strace_hold(file) + " '" + FakeGit::real_git() +
             "' \"$@\"\n"
             "fi\n"
             "exec '" +
             FakeGit::real_git() + "' \"$@\"\n") {}

  void arm_once() const { write_file(arm(), ""); }

 private:
  fs::path arm() const { return dir_ / "armed"; }

  TempDir dir_;
  FakeGit git_;
};

// Polls `done` every 10 ms for at most CLI_TIMEOUT.
template <typename Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + CLI_TIMEOUT;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Every process below `pid`, each before its children.
std::vector<std::string> descendants(const std::string& pid) {
  std::vector<std::string> found = child_processes(pid);
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (std::string& child : child_processes(found[i])) found.push_back(std::move(child));
  }
  return found;
}

// The git lock files under the seed.
std::vector<fs::path> lock_files(const fs::path& seed) {
  std::vector<fs::path> locks;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(seed, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".lock") locks.push_back(it->path());
  }
  return locks;
}

std::string describe(const VeskRun& run) {
  return "exit " + std::to_string(run.code) + "\nout: " + run.out + "\nerr: " + run.err;
}

int rounds_per_case() {
  const char* text = std::getenv("VESK_KILL_ROUNDS");
  const int rounds = text ? std::atoi(text) : 1;
  return rounds > 0 ? rounds : 1;
}

class KillRounds : public ::testing::TestWithParam<Round> {};

void run_round(const Round& round) {
  const VeskUser laptop;
  const VeskUser desktop;
  for (const VeskUser* user : {&laptop, &desktop}) {
    ASSERT_EQ(user->run({"sync", "enable", "--remote", laptop.remote().string()}).code, 0);
  }
  ASSERT_EQ(laptop.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(laptop.worktree("brisk") / "notes.md", "v1\n");
  ASSERT_EQ(laptop.run({"commit", "--agent", "brisk", "-m", "v1", "notes.md"}).code, 0);
  ASSERT_EQ(desktop.run({"sync", "now", "--agent", "brisk"}).code, 0);
  // What the desktop's pull brings in, and what the bug put back to v1 and pushed.
  write_file(laptop.worktree("brisk") / "notes.md", "v2 from the laptop\n");
  write_file(laptop.worktree("brisk") / "incoming.md", "new from the laptop\n");
  ASSERT_EQ(laptop.run({"commit", "--agent", "brisk", "-m", "v2", "notes.md", "incoming.md"}).code,
            0);

  const fs::path seed = desktop.data_home() / "psyches" / "tracked" / "seed";
  const fs::path index_lock = seed / "worktrees" / "brisk" / "index.lock";
  const fs::path branch_lock = seed / "refs" / "heads" / "a-brisk.lock";
  const fs::path tracking_lock = seed / "refs" / "remotes" / "origin" / "a-brisk.lock";
  const HeldGit held(
      held_subcommand(round.moment),
      // git names the worktree's files from its top, as strace then sees them
      round.moment == Moment::UpdateFiles ? std::optional<fs::path>("notes.md") : std::nullopt);
  write_file(desktop.worktree("brisk") / "mine.md", "the desktop's\n");

  // The command to kill.
  platform::ProcessCommand command = vesk_command(desktop.home());
  command.working_dir = desktop.project();
  command.args = is_pull(round.moment) ? std::vector<std::string>{"sync-pull", "--agent", "brisk"}
                                       : std::vector<std::string>{"commit", "--agent", "brisk",
                                                                  "-m",     "mine",    "mine.md"};
  command.stdin_mode = platform::StreamMode::Null;
  command.env_set.emplace_back("VESK_TIME_LIMIT_FACTOR", "10");
  held.arm_once();
  auto started = platform::ChildProcess::start(command);
  ASSERT_TRUE(started.ok()) << started.error().describe();
  platform::ChildProcess& victim = started.value();
  const std::string pid = std::to_string(victim.id());

  const auto exists = [](const fs::path& path) { return platform::path_exists(path); };
  switch (round.moment) {
    case Moment::FetchTrackingRef:
      ASSERT_TRUE(eventually([&] { return exists(tracking_lock); }));
      break;
    case Moment::UpdateIndex:
    case Moment::UpdateFiles:
    case Moment::AddIndex:
    case Moment::CommitIndex:
      ASSERT_TRUE(eventually([&] { return exists(index_lock); }));
      break;
    case Moment::UpdateBranch:
    case Moment::CommitBranch:
      ASSERT_TRUE(eventually([&] { return exists(branch_lock); }));
      break;
  }
  // Well inside the held rename, which waits for seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The deepest first: a git whose strace died first would be let go and finish its rename.
  const std::vector<std::string> tree = descendants(pid);
  if (round.whole_tree) {
    for (auto process = tree.rbegin(); process != tree.rend(); ++process) kill_process(*process);
  }
  kill_process(pid);
  (void)victim.communicate(std::nullopt);
  (void)victim.reap();

  // The next commit, pull and push, at once. None may be stuck: each ends well within its
  // run's limit, and says it did its work (a pull that finds another sync at work skips).
  write_file(desktop.worktree("brisk") / "next.md", "next\n");
  auto commit = std::async(std::launch::async, [&] {
    return desktop.run({"commit", "--agent", "brisk", "-m", "next", "next.md"});
  });
  auto pull = std::async(std::launch::async, [&] {
    return desktop.run({"sync-pull", "--agent", "brisk"});
  });
  auto push = std::async(std::launch::async, [&] {
    return desktop.run({"sync", "now", "--agent", "brisk"});
  });
  const VeskRun committed = commit.get();
  const VeskRun pulled = pull.get();
  const VeskRun pushed = push.get();
  EXPECT_EQ(committed.code, 0) << describe(committed);
  EXPECT_EQ(committed.out.find("sync failed"), std::string::npos) << describe(committed);
  EXPECT_EQ(pulled.code, 0) << describe(pulled);
  EXPECT_EQ(pushed.code, 0) << describe(pushed);
  const VeskRun settled = desktop.run({"sync", "now"});
  ASSERT_EQ(settled.code, 0) << describe(settled);

  // Nothing reverted: the laptop's commit is in the files, the branch and on the remote.
  const fs::path worktree = desktop.worktree("brisk");
  EXPECT_EQ(read_file(worktree / "notes.md"), "v2 from the laptop\n");
  EXPECT_EQ(read_file(worktree / "incoming.md"), "new from the laptop\n");
  EXPECT_EQ(git_ok(worktree, {"show", "HEAD:notes.md"}), "v2 from the laptop");
  EXPECT_EQ(git_ok(laptop.remote(), {"show", "a-brisk:notes.md"}), "v2 from the laptop");
  EXPECT_EQ(git_ok(laptop.remote(), {"show", "a-brisk:next.md"}), "next");
  EXPECT_EQ(git_ok(worktree, {"rev-parse", "HEAD"}),
            git_ok(laptop.remote(), {"rev-parse", "a-brisk"}));
  // Nothing lost: the killed commit's file is committed or still there as it was written.
  EXPECT_EQ(read_file(worktree / "mine.md"), "the desktop's\n");
  const std::string status = git_ok(worktree, {"status", "--porcelain"});
  EXPECT_TRUE(status.empty() || status == "?? mine.md") << status;
  EXPECT_EQ(git_ok(worktree, {"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(git_ok(worktree, {"symbolic-ref", "--short", "HEAD"}), "a-brisk");
  // Every lock gone, and the repository whole.
  EXPECT_EQ(lock_files(seed), std::vector<fs::path>{});
  EXPECT_EQ(git_in(seed, {"fsck", "--no-dangling", "--no-progress"}).exit_code, 0);
}

// A git on PATH that logs every call; once armed, the first call of `subcommand` logs
// "held", sleeps two seconds, logs "held git ends" and then runs: a git that outlives the vesk
// killed meanwhile.
class SlowGit {
 public:
  explicit SlowGit(const std::string& subcommand)
      : git_("if [ -e '" + arm().string() + "' ] && case \" $* \" in *' " + subcommand +
             " '*) true;; *) false;; esac; then\n"
             "  rm -f '" +
             arm().string() + "'\n  echo held >> '" + log().string() +
             "'\n  sleep 2\n  echo 'held git ends' >> '" + log().string() +
             "'\nelse\n  echo \"call $*\" >> '" + log().string() + "'\nfi\nexec '" +
             FakeGit::real_git() + "' \"$@\"\n") {}

  void arm_once() const { write_file(arm(), ""); }
  fs::path log() const { return dir_ / "calls.log"; }
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream text(read_file(log()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path arm() const { return dir_ / "armed"; }

  TempDir dir_;
  FakeGit git_;
};

TEST(OrphanedGit, TheNextCommandOfTheAgentWaitsUntilTheGitOfAKilledOneHasEnded) {
#ifdef _WIN32
  GTEST_SKIP() << "a killed process's children hold its locks on POSIX only";
#else
  struct Case {
    const char* name;
    std::string held;                 // the subcommand that outlives its vesk
    std::vector<std::string> killed;  // the command killed while that git runs
    std::vector<std::string> next;    // the next command of the agent
  };
  const std::vector<Case> cases = {
      {"a commit's add, under the agent's lock",
       "add",
       {"commit", "--agent", "brisk", "-m", "mine", "mine.md"},
       {"commit", "--agent", "brisk", "-m", "next", "next.md"}},
      {"a pull's fetch, under the agent's sync lock",
       "fetch",
       {"sync-pull", "--agent", "brisk"},
       {"sync", "now", "--agent", "brisk"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VeskUser user;
    ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
    ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
    write_file(user.worktree("brisk") / "mine.md", "mine\n");
    write_file(user.worktree("brisk") / "next.md", "next\n");
    const SlowGit git(c.held);
    git.arm_once();
    platform::ProcessCommand command = vesk_command(user.home());
    command.working_dir = user.project();
    command.args = c.killed;
    command.stdin_mode = platform::StreamMode::Null;
    command.env_set.emplace_back("VESK_TIME_LIMIT_FACTOR", "10");
    auto started = platform::ChildProcess::start(command);
    ASSERT_TRUE(started.ok());
    ASSERT_TRUE(eventually([&] {
      const auto calls = git.calls();
      return std::find(calls.begin(), calls.end(), "held") != calls.end();
    }));
    kill_process(std::to_string(started.value().id()));
    (void)started.value().communicate(std::nullopt);
    (void)started.value().reap();
    const std::size_t before = git.calls().size();

    const VeskRun next = user.run(c.next);
    EXPECT_EQ(next.code, 0) << next.err;
    const std::vector<std::string> calls = git.calls();
    const auto ended = std::find(calls.begin(), calls.end(), "held git ends");
    EXPECT_NE(ended, calls.end()) << "the next command ended while the killed one's git ran";
    // No call of the next command that needs the lock came before the held git ended: none at
    // all under the agent's lock, no fetch under the sync lock.
    for (std::size_t i = before; i < calls.size() && calls.begin() + i < ended; ++i) {
      const bool guarded = c.held == "add" || calls[i].find(" fetch ") != std::string::npos;
      EXPECT_FALSE(guarded) << calls[i] << " ran while the killed command's git still ran";
    }
    EXPECT_EQ(lock_files(user.data_home() / "psyches" / "tracked" / "seed"),
              std::vector<fs::path>{});
  }
#endif
}

TEST_P(KillRounds, NothingIsStuckOrRevertedAndNoLockIsLeft) {
#ifdef _WIN32
  GTEST_SKIP() << "kill -9 and strace are POSIX";
#else
  if (!strace_installed()) GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  for (int i = 0; i < rounds_per_case(); ++i) {
    SCOPED_TRACE("round " + std::to_string(i + 1));
    run_round(GetParam());
    if (HasFailure()) break;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(EachLock, KillRounds,
                         ::testing::Values(Round{Moment::FetchTrackingRef, false, "FetchAlone"},
                                           Round{Moment::FetchTrackingRef, true, "FetchTree"},
                                           Round{Moment::UpdateIndex, false, "UpdateIndexAlone"},
                                           Round{Moment::UpdateIndex, true, "UpdateIndexTree"},
                                           Round{Moment::UpdateFiles, false, "UpdateFilesAlone"},
                                           Round{Moment::UpdateFiles, true, "UpdateFilesTree"},
                                           Round{Moment::UpdateBranch, false, "UpdateBranchAlone"},
                                           Round{Moment::UpdateBranch, true, "UpdateBranchTree"},
                                           Round{Moment::AddIndex, false, "AddIndexAlone"},
                                           Round{Moment::AddIndex, true, "AddIndexTree"},
                                           Round{Moment::CommitIndex, false, "CommitIndexAlone"},
                                           Round{Moment::CommitIndex, true, "CommitIndexTree"},
                                           Round{Moment::CommitBranch, false, "CommitBranchAlone"},
                                           Round{Moment::CommitBranch, true, "CommitBranchTree"}),
                         [](const ::testing::TestParamInfo<Round>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vesk::test
