// Tests of reading every agent's tip and origin at once, against real repositories: the
// answers are those of a git run per agent.
#include "common/agent_refs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sync_repos.h"
#include "support/test_support.h"
#include "vesk/data_home.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::git_in;
using test::git_ok;

// A bare seed with one commit on main, and a worktree per id on its branch "a-<id>".
struct Seed {
  explicit Seed(const std::vector<std::string>& ids) {
    git_ok(dir.path(), {"init", "-q", "--bare", "-b", "main", "seed"});
    // git knows the empty tree without storing it.
    const std::string commit =
        git_ok(seed, {"commit-tree", "4b825dc642cb6eb9a060e54bf8d69288fbee4904", "-m", "root"});
    git_ok(seed, {"update-ref", "refs/heads/main", commit});
    for (const std::string& id : ids) {
      git_ok(seed,
             {"worktree", "add", "-q", "-b", agent_branch(id), worktree(id).string(), "main"});
    }
  }
  fs::path worktree(const std::string& id) const { return dir.path() / "agents" / id; }

  test::ScopedGitIsolation isolation;
  test::TempDir dir;
  fs::path seed = dir.path() / "seed";
};

TEST(AgentRefs, TellsWhichBranchesPointAtCommitsAsRevParseWould) {
  const Seed repo({"ok", "tree", "missing", "tag"});
  const fs::path& seed = repo.seed;
  // A branch at a tree, one at an object that is not there, one through an annotated tag, and
  // one that does not exist: written as a damaged or hand-edited seed has them.
  test::write_file(seed / "refs" / "heads" / "a-tree",
                   git_ok(seed, {"rev-parse", "main^{tree}"}) + "\n");
  test::write_file(seed / "refs" / "heads" / "a-missing",
                   "1234567890123456789012345678901234567890\n");
  git_ok(seed, {"tag", "-a", "-m", "tag", "marked", "main"});
  test::write_file(seed / "refs" / "heads" / "a-tag", git_ok(seed, {"rev-parse", "marked"}) + "\n");
  const std::vector<std::string> ids = {"ok", "tree", "missing", "tag", "none"};

  const std::vector<bool> at_commits = branches_at_commits(seed, ids);
  ASSERT_EQ(at_commits.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const bool alone =
        git_in(seed, {"rev-parse", "-q", "--verify", agent_branch(ids[i]) + "^{commit}"})
            .exit_code == 0;
    EXPECT_EQ(at_commits[i], alone) << ids[i];
  }
  EXPECT_EQ(at_commits, (std::vector<bool>{true, false, false, true, false}));
  EXPECT_TRUE(branches_at_commits(seed, {}).empty());
}

TEST(AgentRefs, ReadsTheSharedOriginOnceOrEachWorktreesOwn) {
  const Seed repo({"brisk", "calm"});
  const std::vector<fs::path> worktrees = {repo.worktree("brisk"), repo.worktree("calm")};
  EXPECT_EQ(origin_urls(repo.seed, worktrees),
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));

  git_ok(repo.worktree("brisk"), {"remote", "add", "origin", "/srv/team.git"});
  EXPECT_EQ(origin_urls(repo.seed, worktrees),
            (std::vector<std::optional<std::string>>{"/srv/team.git", "/srv/team.git"}));

  // Configuration per worktree: each worktree's own answer.
  git_ok(repo.seed, {"config", "extensions.worktreeConfig", "true"});
  git_ok(repo.worktree("calm"),
         {"config", "--worktree", "remote.origin.url", "/srv/elsewhere.git"});
  const std::vector<std::optional<std::string>> urls = origin_urls(repo.seed, worktrees);
  EXPECT_EQ(urls, (std::vector<std::optional<std::string>>{"/srv/team.git", "/srv/elsewhere.git"}));
  for (std::size_t i = 0; i < worktrees.size(); ++i) {
    EXPECT_EQ(urls[i], git_ok(worktrees[i], {"config", "--get", "remote.origin.url"}));
  }
}

}  // namespace
}  // namespace vesk
