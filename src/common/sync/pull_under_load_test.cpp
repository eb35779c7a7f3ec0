// Pulls as users meet them: several agents syncing at once, an agent writing while pulls
// run, pulls killed at any moment, and a disk that fills up during the update. In every case
// each agent's uncommitted files stay in its own worktree, untouched, and no stash entry is
// made. Real git, real bare remotes, real processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/sync/scratch_rebase.h"
#include "common/sync/worktree_update.h"
#include "platform/file_info.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "support/full_file_system.h"
#include "support/stress_rounds.h"
#include "support/sync_machine.h"
#include "vesk/agent_lock.h"
#include "vesk/path_text.h"
#include "vesk/sync_pull_push.h"
#include "vesk/tracked/commit.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::contains_line;
using test::ScopedEnv;
using test::SyncMachine;
using test::SyncRemote;

// Each test builds a remote with one or two machines on it, lets `other` push commits while `here`
// pulls them, and then compares `here`'s files, history and stash with what must have survived.
// Pulls run in threads, beside a writer thread, in a child process that is cut off, or on a nearly
// full disk, and one test writes the half-done state by hand. numbered_lines gives the text the
// appending writer produces, so a lost, doubled or torn line shows as a plain difference, and it
// also makes the large files.
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(PullUnderLoad, ThreeAgentsSyncingAtOnceKeepEachOthersFilesOutAndLoseNone) {
  const SyncRemote remote;
  const std::vector<std::string> ids = {"aa", "bb", "cc"};
  const SyncMachine other(remote);
  const SyncMachine here(remote);
  for (const std::string& id : ids) {
    other.commit("from-other.md", "other " + id + "\n", id);
    (void)here.worktree(id);
  }

  const int rounds = test::stress_rounds(3);
  for (int round = 0; round < rounds; ++round) {
    const std::string tag = std::to_string(round);
    for (const std::string& id : ids) {
      other.commit("other-" + tag + ".md", tag + "\n", id);
      // This file stays uncommitted while the next one goes to a commit worker. Both names carry
      // the agent's id between dashes, which the stray-file check at the end relies on.
      test::write_file(here.worktree(id) / ("wip-" + id + "-" + tag + ".md"), id + " " + tag);
      test::write_file(here.worktree(id) / ("commit-" + id + "-" + tag + ".md"), id);
    }
    // The guard lives until the end of the round, past the joins, so the workers run wholly inside
    // it.
    const auto on = here.use();
    std::vector<std::thread> workers;
    for (const std::string& id : ids) {
      const fs::path worktree = here.worktree(id);
      // Each agent gets two threads, one committing and one pulling, so six run at once.
      // `worktree` is copied because it dies with this pass of the loop; `tag` is taken by
      // reference, which holds only because the threads are joined before the round ends.
      workers.emplace_back([&, id, worktree] {
        const auto committed =
            test::commit_payload_patiently(id, {"commit-" + id + "-" + tag + ".md"}, tag);
        EXPECT_TRUE(committed.ok()) << committed.error().debug();
      });
      workers.emplace_back([id, worktree] {
        // sync_pull runs with the agent's lock held until the lambda returns. A failed ASSERT
        // leaves only this lambda, so the other workers still run and are joined.
        auto lock = AgentLock::acquire(test::agent_id(id));
        ASSERT_TRUE(lock.ok() && lock.value().has_value());
        const PullReport pulled = sync_pull(agent_branch(id), worktree);
        EXPECT_TRUE(pulled.ok()) << pull_step_text(pulled.failed_step) << " "
                                 << (pulled.error ? pulled.error->debug() : std::string());
      });
    }
    for (std::thread& worker : workers) worker.join();
  }

  for (const std::string& id : ids) {
    const fs::path worktree = here.worktree(id);
    for (int round = 0; round < rounds; ++round) {
      const std::string tag = std::to_string(round);
      // The files of every round are read, not just the last one's, since a later pull could also
      // lose an earlier draft.
      EXPECT_EQ(test::read_file(worktree / ("wip-" + id + "-" + tag + ".md")), id + " " + tag);
      EXPECT_TRUE(contains_line(here.subjects(id), tag)) << id << "\n" << here.subjects(id);
    }
    // Nothing of the other agents' new files came over.
    for (const fs::directory_entry& entry : fs::directory_iterator(worktree)) {
      const std::string name = path_text_lossy(entry.path().filename());
      for (const std::string& stranger : ids) {
        if (stranger != id) {
          // In aa's worktree a file such as "wip-bb-0.md" would match "-bb-" and fail. The files
          // pushed by `other`, such as "other-0.md", contain no such part.
          EXPECT_EQ(name.find("-" + stranger + "-"), std::string::npos) << name;
        }
      }
    }
    // Linked worktrees of one repository share a single stash, so an entry made for one agent
    // would be visible to, and could be popped by, another.
    EXPECT_EQ(test::git_ok(worktree, {"stash", "list"}), "");
  }
}

TEST(PullUnderLoad, AnAgentAppendingWhilePullsRunLosesNoLine) {
  const SyncRemote remote;
  const SyncMachine other(remote);
  const SyncMachine here(remote);
  // Committed empty, so that the file's final text is exactly what the writer appended.
  here.commit("notes.md", "");
  const fs::path notes = here.worktree() / "notes.md";
  (void)other.pull();

  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      // The file is opened and closed for each line, so every append goes to whatever file is at
      // the path at that moment, even if a pull has replaced it.
      std::ofstream(notes, std::ios::app | std::ios::binary) << "line " << i << "\n";
      written = i + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  const int rounds = test::stress_rounds(5);
  for (int round = 0; round < rounds; ++round) {
    other.commit("other-" + std::to_string(round) + ".md", "x\n");
    const PullReport pulled = here.pull();
    EXPECT_EQ(pulled.result, PullResult::Pulled) << pull_step_text(pulled.failed_step);
  }
  stop = true;
  // The join must come before the reads below; until then both the file and the count may still
  // move.
  writer.join();

  EXPECT_EQ(test::read_file(notes), numbered_lines(written.load()));
  EXPECT_TRUE(contains_line(here.subjects(), "add other-" + std::to_string(rounds - 1) + ".md"));
  EXPECT_EQ(test::git_ok(here.worktree(), {"stash", "list"}), "");
}

TEST(PullUnderLoad, PullsKilledAtAnyMomentLeaveEveryUncommittedFileInItsWorktree) {
  const SyncRemote remote;
  const SyncMachine other(remote);
  const SyncMachine here(remote);
  here.commit("shared.md", "base\n");
  here.commit("local.md", "committed\n");
  (void)other.pull();
  const fs::path worktree = here.worktree();
  // `other` changes only shared.md, so each pull has a tracked file to update while these two, one
  // edited and one untracked, must not be touched.
  test::write_file(worktree / "local.md", "edited, not committed\n");
  test::write_file(worktree / "draft.md", "never committed\n");

  // The fixed seed repeats the same delays from run to run; where in the pull each one falls still
  // depends on the machine's speed.
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delay_ms(0, 400);
  const int rounds = test::stress_rounds(12);
  for (int round = 0; round < rounds; ++round) {
    other.commit("shared.md", "round " + std::to_string(round) + "\n");
    platform::ProcessCommand pull;
    pull.program = test::cli_exe_path();
    pull.stdout_mode = platform::StreamMode::Null;
    pull.stderr_mode = platform::StreamMode::Null;
    pull.env_set.emplace_back("ZEM_HOME", path_text_lossy(here.home()));
    pull.args = {"sync-pull", "--now", "--agent", "brisk"};
    // The timeout is what cuts the pull off. The result is dropped because a finished pull and a
    // killed one are both acceptable here, and the next round starts on whatever this one left,
    // with no clean-up between.
    pull.timeout = std::chrono::milliseconds(delay_ms(random));
    (void)platform::run_process(pull);

    EXPECT_EQ(test::read_file(worktree / "local.md"), "edited, not committed\n") << round;
    EXPECT_EQ(test::read_file(worktree / "draft.md"), "never committed\n") << round;
  }

  // Once a pull may finish, everything is where it belongs.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Only ok() is asked for, as the last timed pull may have finished and left nothing to bring in.
  const PullReport last = here.pull();
  EXPECT_TRUE(last.ok()) << pull_step_text(last.failed_step) << " "
                         << (last.error ? last.error->debug() : "");
  EXPECT_EQ(test::read_file(worktree / "shared.md"), "round " + std::to_string(rounds - 1) + "\n");
  EXPECT_EQ(test::read_file(worktree / "local.md"), "edited, not committed\n");
  EXPECT_EQ(test::read_file(worktree / "draft.md"), "never committed\n");
  EXPECT_EQ(test::git_ok(worktree, {"stash", "list"}), "");
  // symbolic-ref fails on a detached HEAD, so this also shows that no pull left the worktree off
  // its branch.
  EXPECT_EQ(test::git_ok(worktree, {"symbolic-ref", "--short", "HEAD"}), "a-brisk");
  const auto on = here.use();
  EXPECT_FALSE(platform::path_exists(scratch_worktree_path("a-brisk")));
}

TEST(PullUnderLoad, AnUpdateKilledHalfWayIsPutBackByTheNextCommand) {
  const SyncRemote remote;
  const SyncMachine here(remote);
  here.commit("notes.md", "short\n");
  const fs::path worktree = here.worktree();
  const std::string from = test::git_ok(worktree, {"rev-parse", "HEAD"});
  here.commit("notes.md", numbered_lines(100));
  here.commit("added.md", "added\n");
  const std::string to = test::git_ok(worktree, {"rev-parse", "HEAD"});
  // What a git killed during `reset --keep` leaves: the branch still at its start, one file
  // cut off part-way, one file created, and the marker of the move.
  test::git_ok(worktree, {"reset", "-q", "--hard", from});
  test::write_file(worktree / "notes.md", numbered_lines(100).substr(0, 40));
  test::write_file(worktree / "added.md", "added\n");
  test::write_file(worktree / "mine.md", "the agent's own\n");
  // For a linked worktree this is its own git directory, not the shared one, so the marker belongs
  // to this worktree alone.
  const fs::path git_dir = test::git_ok(worktree, {"rev-parse", "--absolute-git-dir"});
  test::write_file(git_dir / "vesk-update", from + " " + to + "\n");

  const auto on = here.use();
  repair_interrupted_update(worktree);

  // The repair goes back to `from`: notes.md regains its old text, added.md goes because only `to`
  // has it, and mine.md stays because neither commit knows it.
  EXPECT_EQ(test::read_file(worktree / "notes.md"), "short\n");
  EXPECT_FALSE(platform::path_exists(worktree / "added.md"));
  EXPECT_EQ(test::read_file(worktree / "mine.md"), "the agent's own\n");
  EXPECT_FALSE(platform::path_exists(git_dir / "vesk-update"));
  EXPECT_EQ(test::git_ok(worktree, {"status", "--porcelain"}), "?? mine.md");
}

TEST(PullUnderLoad, APullThatRunsOutOfSpaceFailsAndLeavesNoCutOffFile) {
  test::FullFileSystem disk("4m");
  if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  const SyncRemote remote;
  const SyncMachine other(remote);
  const SyncMachine here(remote, disk.path());
  here.commit("notes.md", "small\n");
  (void)other.pull();
  // Exactly 153,890 bytes, far more than the 32,768 left free below, so the new notes.md cannot be
  // written.
  const std::string big = numbered_lines(15000);  // about 150 KB
  other.commit("notes.md", big);
  const fs::path worktree = here.worktree();
  const std::string before = test::git_ok(worktree, {"rev-parse", "HEAD"});
  // The commits are fetched while there is room; the update then has none.
  test::git_ok(worktree, {"fetch", "-q", "origin", "a-brisk"});
  disk.fill_leaving(std::uintmax_t{32} * 1024);

  const PullReport full = here.pull();

  EXPECT_EQ(full.result, PullResult::Failed);
  EXPECT_EQ(full.failed_step, PullStep::Update);
  EXPECT_TRUE(full.incomplete.empty());
  EXPECT_EQ(test::read_file(worktree / "notes.md"), "small\n");
  EXPECT_EQ(test::git_ok(worktree, {"rev-parse", "HEAD"}), before);
  EXPECT_NE(here.settings().consecutive_failures, 0u);

  // With room again the same pull succeeds with no repair by hand, so the failed one left nothing
  // that blocks the next.
  disk.make_room();
  const PullReport roomy = here.pull();
  EXPECT_EQ(roomy.result, PullResult::Pulled);
  EXPECT_EQ(test::read_file(worktree / "notes.md"), big);
}

}  // namespace
}  // namespace vesk
