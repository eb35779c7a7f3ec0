// Tests of the agents' status, read from real worktrees.
#include "common/status/agent_status.h"

#include <gtest/gtest.h>

#include "common/agent_list.h"
#include "support/test_support.h"
#include "vesk/data_home.h"
#include "vesk/timestamp.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

using test::git_ok;
using test::write_file;

// Checks what the status code reads from real worktrees built in a scoped data home. Each fixture
// test creates its agents through the two helpers, shapes their refs and files with plain git
// commands, and then compares the agent list or the status rows. Origin branches are made by
// moving remote-tracking refs by hand, so no remote is needed. The last test needs no repository
// and gives the porcelain parser fixed text.
class AgentStatusTest : public ::testing::Test {
 protected:
  // A failure is recorded without ending the test, because gtest's fatal assertions need a void
  // function; the caller then gets an empty path.
  fs::path agent(const std::string& id) {
    auto worktree = ensure_worktree(id);
    EXPECT_TRUE(worktree.ok());
    return worktree.ok() ? worktree.value() : fs::path();
  }
  void commit(const std::string& id, const std::string& file, const std::string& message) {
    write_file(agent_dir(id) / file, message + "\n");
    const auto done = commit_agent_payload(id, {file}, message);
    ASSERT_TRUE(done.ok()) << done.error().debug();
  }

  test::IsolatedGitConfig config_;
  test::ScopedDataHome home_;
};

TEST_F(AgentStatusTest, OnlyDirectoriesWithAWorktreeAndAValidIdAreAgents) {
  EXPECT_TRUE(list_agent_ids().empty());
  EXPECT_FALSE(fs::exists(home_.path() / "psyches"));  // looking creates nothing
  agent("calm");
  agent("brisk");
  // Each of these two directories breaks one condition: the first has no .git, the second has one
  // but a space in its id.
  fs::create_directories(tracked_dir() / "agents" / "no-git");
  fs::create_directories(tracked_dir() / "agents" / "bad id" / ".git");
  // The agents were created in the other order, so this also pins the sorting.
  EXPECT_EQ(list_agent_ids(), (std::vector<std::string>{"brisk", "calm"}));
  const HomeLayout layout{home_.path()};
  EXPECT_EQ(agent_ids_in(layout), list_agent_ids());
  EXPECT_TRUE(has_agent_worktree(layout, "calm"));
  EXPECT_FALSE(has_agent_worktree(layout, "no-git"));
  EXPECT_FALSE(has_agent_worktree(layout, "bad id"));
  const fs::path absent = home_.path() / "absent";
  EXPECT_TRUE(agent_ids_in(HomeLayout{absent}).empty());
  EXPECT_FALSE(fs::exists(absent));
}

TEST_F(AgentStatusTest, ARowHoldsTheCommitTheUncommittedFilesKeptStashesAndRebaseState) {
  const fs::path busy = agent("brisk");
  commit("brisk", "notes.md", "add notes");
  // A stash entry the pull could not re-apply stays in the list under the branch's name.
  write_file(busy / "kept.md", "kept\n");
  // kept.md is untracked, so without --include-untracked there would be nothing to stash. The
  // stash also removes it from the worktree, leaving only the next two writes to count.
  git_ok(busy, {"stash", "push", "--include-untracked", "-m", "kept by a pull"});
  write_file(busy / "notes.md", "changed\n");
  write_file(busy / "new.md", "new\n");
  const fs::path git_dir = git_ok(busy, {"rev-parse", "--absolute-git-dir"});
  // An empty directory in the worktree's own git directory is enough to count as a rebase in
  // progress; no real rebase is run.
  fs::create_directories(git_dir / "rebase-merge");

  const fs::path ahead = agent("calm");
  commit("calm", "a.md", "first");
  // The origin ref stops at the first commit, so the second one puts calm 1 ahead and 0 behind.
  git_ok(ahead, {"update-ref", "refs/remotes/origin/a-calm", "a-calm"});
  commit("calm", "b.md", "second");

  const fs::path behind = agent("deft");
  commit("deft", "a.md", "first");
  commit("deft", "b.md", "second");
  git_ok(behind, {"update-ref", "refs/remotes/origin/a-deft", "a-deft"});
  // Origin holds both commits and the branch steps back one, giving 0 ahead and 1 behind.
  git_ok(behind, {"reset", "-q", "--hard", "HEAD~1"});

  agent("eager");  // never pushed: no origin branch

  const std::vector<AgentStatus> rows = read_agent_statuses(list_agent_ids());
  ASSERT_EQ(rows.size(), 4u);

  const AgentStatus& brisk = rows[0];
  EXPECT_EQ(brisk.id, "brisk");
  ASSERT_TRUE(brisk.last_commit.has_value());
  EXPECT_EQ(brisk.last_commit->subject, "add notes");
  EXPECT_EQ(brisk.last_commit->short_id, git_ok(busy, {"rev-parse", "--short", "a-brisk"}));
  const auto committed = parse_timestamp(brisk.last_commit->time);
  ASSERT_TRUE(committed.has_value()) << brisk.last_commit->time;
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *committed), std::chrono::hours(1));
  // One changed tracked file, notes.md, and one untracked file, new.md.
  EXPECT_EQ(brisk.uncommitted_files, 2u);
  EXPECT_EQ(brisk.kept_stash_entries, 1u);
  EXPECT_TRUE(brisk.rebase_in_progress);
  EXPECT_FALSE(brisk.problem.has_value());

  // Pairs of ahead and behind for rows 1 and 2, calm and deft.
  const std::pair<std::uint32_t, std::uint32_t> positions[] = {{1, 0}, {0, 1}};
  for (int i = 0; i < 2; ++i) {
    const AgentStatus& row = rows[1 + i];
    EXPECT_EQ(row.branch, agent_branch(row.id));
    EXPECT_EQ(row.ahead, positions[i].first) << row.id;
    EXPECT_EQ(row.behind, positions[i].second) << row.id;
    EXPECT_EQ(row.uncommitted_files, 0u) << row.id;
    EXPECT_EQ(row.kept_stash_entries, 0u) << row.id;  // the stash of brisk is not theirs
    EXPECT_FALSE(row.rebase_in_progress) << row.id;
  }
  EXPECT_EQ(rows[3].id, "eager");
  EXPECT_FALSE(rows[3].ahead.has_value());
  // With no commit of its own, eager's tip is still the seed's first commit.
  EXPECT_EQ(rows[3].last_commit->subject, "init: tracked seed");
}

TEST(AgentStatus, PorcelainEntriesAreCountedAndTheHeadRead) {
  // Two header lines and three entries; the rename names two paths but counts once.
  const auto summary = summarize_porcelain_v2(
      "# branch.oid 1a04ff7\n# branch.head a-brisk\n1 .M N... 100644 100644 100644 a b notes.md\n"
      "2 R. N... 100644 100644 100644 a b R100 new.md\told.md\n? untracked.md\n");
  EXPECT_EQ(summary.head, "a-brisk");
  EXPECT_EQ(summary.entries, 3u);
  EXPECT_EQ(summarize_porcelain_v2("# branch.head (detached)").head, "(detached)");
}

}  // namespace
}  // namespace vesk
