// The rebase a pull picks: local commits that share no file with the remote's are replayed in
// the object store, with no scratch worktree and a few gits; a local commit whose change the
// remote holds already is left out, as git's rebase does.
#include "common/sync/pull_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "support/sync_machine.h"
#include "support/sync_repos.h"
#include "support/test_support.h"

namespace vesk {
namespace {

// The git subcommand of each recorded call ("-C <dir> -c <x> log ..." gives "log").
std::vector<std::string> subcommands(const std::vector<std::string>& calls) {
  std::vector<std::string> names;
  for (const std::string& call : calls) {
    const std::vector<std::string_view> words = split_text(call, ' ');
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == "-C" || words[i] == "-c") {
        ++i;
      } else if (!words[i].starts_with("-")) {
        names.emplace_back(words[i]);
        break;
      }
    }
  }
  return names;
}

// The text either machine writes into `file`.
std::string text_of(const std::string& file) { return "the text of " + file + "\n"; }

// Two machines of one agent, the second with `local` commits of its own (one file each) that
// it has not pushed, the first having pushed a commit of `remote_file`.
struct TwoSides {
  test::SyncRemote remote;
  test::SyncMachine a{remote};
  test::SyncMachine b{remote};

  TwoSides(const std::vector<std::string>& local, const std::string& remote_file) {
    a.commit("notes.md", "start\n");
    EXPECT_TRUE(b.pull().ok());
    {
      const auto on = b.use();
      for (const std::string& file : local) {
        test::commit_file(b.worktree(), file, text_of(file), "b: " + file);
      }
    }
    a.commit(remote_file, text_of(remote_file));
  }

  std::string in_b(const std::vector<std::string>& args) const {
    const auto on = b.use();
    return test::git_ok(b.worktree(), args);
  }
};

TEST(PullSteps, LocalCommitsThatShareNoFileWithTheRemotesAreReplayedWithoutAWorktree) {
  const TwoSides sides({"b-one.md"}, "a-one.md");
  std::vector<std::string> calls;
  {
    const test::RecordingGit git(test::RecordingGit::Then::RunRealGit);
    const PullReport pulled = sides.b.pull();
    ASSERT_TRUE(pulled.ok()) << pull_step_text(pulled.failed_step);
    EXPECT_EQ(pulled.result, PullResult::Pulled);
    calls = git.calls();
  }
  // The fetch, the counts, the replay and the update: nothing checks a scratch worktree out.
  EXPECT_EQ(subcommands(calls),
            (std::vector<std::string>{"fetch", "log", "cat-file", "merge-tree", "commit-tree",
                                      "diff", "status", "read-tree", "update-ref"}));
  const std::string upstream = "origin/" + agent_branch("brisk");
  EXPECT_EQ(sides.in_b({"log", "--format=%s", upstream + "..HEAD"}), "b: b-one.md");
  EXPECT_EQ(sides.in_b({"rev-parse", "HEAD~1"}), sides.in_b({"rev-parse", upstream}));
  EXPECT_EQ(test::read_file(sides.b.worktree() / "a-one.md"), text_of("a-one.md"));
  EXPECT_EQ(test::read_file(sides.b.worktree() / "b-one.md"), text_of("b-one.md"));
  EXPECT_EQ(sides.in_b({"status", "--porcelain"}), "");
}

TEST(PullSteps, ALocalCommitWhoseChangeTheRemoteHoldsIsLeftOutAsGitsRebaseDoes) {
  // The remote's commit adds the very file, with the same text, that b's first one adds; a
  // later one of the remote's removes it again. Replayed, b's commit would bring it back.
  const TwoSides sides({"shared.md", "b-two.md"}, "shared.md");
  {
    const auto on = sides.a.use();
    const fs::path dir = sides.a.worktree();
    test::git_ok(dir, {"rm", "-q", "shared.md"});
    test::git_ok(dir, {"commit", "-q", "-m", "a: no shared.md"});
    test::git_ok(dir, {"push", "-q", "origin", agent_branch("brisk")});
  }
  const PullReport pulled = sides.b.pull();
  ASSERT_TRUE(pulled.ok()) << pull_step_text(pulled.failed_step);
  const std::string upstream = "origin/" + agent_branch("brisk");
  EXPECT_EQ(sides.in_b({"log", "--format=%s", upstream + "..HEAD"}), "b: b-two.md");
  EXPECT_EQ(sides.in_b({"rev-parse", "HEAD~1"}), sides.in_b({"rev-parse", upstream}));
  EXPECT_FALSE(fs::exists(sides.b.worktree() / "shared.md"));
  EXPECT_EQ(test::read_file(sides.b.worktree() / "b-two.md"), text_of("b-two.md"));
}

}  // namespace
}  // namespace vesk
