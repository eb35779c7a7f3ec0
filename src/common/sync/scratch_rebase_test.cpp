// The scratch rebase checks out only what the replay needs: the sparse and the full checkout
// give the same trees, the same messages and the same settled files, on a case with a note both
// machines appended to, a structured file both changed, a file changed on one side and deleted
// on the other, a rename, a name that looks like a pattern, and many files nobody touched.
#include "common/sync/scratch_rebase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "support/sync_machine.h"
#include "support/sync_repos.h"
#include "support/test_support.h"
#include "vesk/agent_lock.h"
#include "vesk/tracked/commit.h"

namespace vesk {
namespace {

constexpr const char* AGENT = "brisk";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string_view line : split_text(text, '\n')) {
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

struct Replayed {
  std::vector<std::string> trees;     // of each rebased commit, oldest first
  std::vector<std::string> messages;  // the same
  std::vector<SettledFile> settled;
};

Replayed replay(const test::SyncMachine& machine, const std::string& local_tip,
                const std::string& upstream, ScratchCheckout checkout) {
  const auto on = machine.use();
  auto lock = AgentLock::acquire(test::agent_id(AGENT));
  EXPECT_TRUE(lock.ok() && lock.value().has_value());
  const fs::path worktree = machine.worktree(AGENT);
  auto rebased = rebase_in_scratch(worktree, agent_branch(AGENT), local_tip, upstream, checkout);
  EXPECT_TRUE(rebased.ok()) << (rebased.ok() ? "" : rebased.error().stderr_text);
  if (!rebased.ok()) return {};
  Replayed replayed;
  const std::string range = upstream + ".." + rebased.value().commit;
  replayed.trees = lines_of(test::git_ok(worktree, {"log", "--reverse", "--format=%T", range}));
  for (const std::string& id : lines_of(test::git_ok(worktree, {"rev-list", "--reverse", range}))) {
    replayed.messages.push_back(test::git_ok(worktree, {"log", "-1", "--format=%B", id}));
  }
  replayed.settled = rebased.value().settled;
  return replayed;
}

// A name that a sparse pattern would read as a pattern; Windows names cannot hold '*'.
#ifdef _WIN32
constexpr const char* PATTERN_LIKE = "a[1].md";
#else
constexpr const char* PATTERN_LIKE = "a[1]*.md";
#endif

TEST(ScratchRebase, ASparseCheckoutReplaysExactlyAsAFullOne) {
  const test::SyncRemote remote;
  const test::SyncMachine a(remote);
  const test::SyncMachine b(remote);
  {
    const fs::path dir = a.worktree(AGENT);
    fs::create_directories(dir / "untouched");
    for (int i = 0; i < 200; ++i) {
      test::write_file(dir / "untouched" / ("file" + std::to_string(i) + ".md"), "same\n");
    }
    test::write_file(dir / "notes.md", "start\n");
    test::write_file(dir / "memory.json", "{\"k\": 0}\n");
    test::write_file(dir / "plan.md", "plan\n");
    test::write_file(dir / "old name.txt", "moving\n");
    test::write_file(dir / PATTERN_LIKE, "pattern-like\n");
    const auto on = a.use();
    test::git_ok(dir, {"add", "-A"});
    ASSERT_TRUE(test::commit_payload_patiently(AGENT, {"notes.md"}, "base").ok());
  }
  ASSERT_TRUE(b.pull(AGENT).ok());

  // The remote moves on: a appends, changes the structured file, edits the plan.
  {
    const fs::path dir = a.worktree(AGENT);
    const auto on = a.use();
    test::commit_file(dir, "notes.md", "start\nfrom a\n", "a notes");
    test::commit_file(dir, "memory.json", "{\"k\": \"a\"}\n", "a memory");
    test::commit_file(dir, "plan.md", "plan by a\n", "a plan");
    test::git_ok(dir, {"push", "-q", "origin", agent_branch(AGENT)});
  }
  // This machine, offline: the same files its own way, and more.
  const fs::path dir = b.worktree(AGENT);
  {
    const auto on = b.use();
    test::commit_file(dir, "notes.md", "start\nfrom b\n", "b notes");
    test::commit_file(dir, "memory.json", "{\"k\": \"b\"}\n", "b memory");
    test::git_ok(dir, {"rm", "-q", "plan.md"});
    test::git_ok(dir, {"mv", "old name.txt", "new name.txt"});
    test::commit_file(dir, PATTERN_LIKE, "pattern-like, changed\n", "b drops the plan, renames");
    test::git_ok(dir, {"fetch", "-q", "origin", agent_branch(AGENT)});
  }
  const std::string local_tip = test::git_ok(dir, {"rev-parse", "HEAD"});
  const std::string upstream =
      test::git_ok(dir, {"rev-parse", "refs/remotes/origin/" + agent_branch(AGENT)});

  std::vector<std::string> calls;
  Replayed sparse;
  {
    const test::RecordingGit git(test::RecordingGit::Then::RunRealGit);
    sparse = replay(b, local_tip, upstream, ScratchCheckout::Sparse);
    calls = git.calls();
  }
  const Replayed full = replay(b, local_tip, upstream, ScratchCheckout::Full);
  // The scratch worktree is linked and removed without a git of its own for either.
  for (const std::string& call : calls) {
    EXPECT_EQ(call.find(" worktree "), std::string::npos) << call;
  }

  // Each scratch worktree is gone afterwards, from the disk and from git's list.
  EXPECT_FALSE(fs::exists(b.home() / "psyches" / "tracked" / "pulls" / agent_branch(AGENT)));
  EXPECT_EQ(test::git_ok(dir, {"worktree", "list", "--porcelain"}).find("/pulls/"),
            std::string::npos);
  EXPECT_EQ(test::git_ok(dir, {"worktree", "prune", "--dry-run", "-v"}), "");

  ASSERT_EQ(sparse.trees.size(), 3u);
  EXPECT_EQ(sparse.trees, full.trees);
  EXPECT_EQ(sparse.messages, full.messages);
  EXPECT_EQ(sparse.settled, full.settled);
  std::vector<std::string> settled_paths;
  for (const SettledFile& file : sparse.settled) settled_paths.push_back(file.path);
  EXPECT_EQ(settled_paths, (std::vector<std::string>{"memory.json", "plan.md"}));
  const std::string tip_tree = sparse.trees.back();
  EXPECT_EQ(test::git_ok(dir, {"show", tip_tree + ":notes.md"}), "start\nfrom a\nfrom b");
  EXPECT_EQ(test::git_ok(dir, {"show", tip_tree + ":new name.txt"}), "moving");
  EXPECT_EQ(test::git_ok(dir, {"show", tip_tree + ":untouched/file7.md"}), "same");
}

}  // namespace
}  // namespace vesk
