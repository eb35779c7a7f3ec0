// End-to-end tests that the tool tells success and failure as they are: a commit that landed
// is reported made and synced even when git's own step ran past its limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stand_in_program.h"
#include "support/test_support.h"
#include "support/vesk_user.h"

namespace vesk::test {
namespace {

// git whose commit step lands the commit, then keeps going for seconds (as a slow disk or a
// user's post-commit hook does) and is stopped at its limit.
std::vector<std::string> commit_that_outlives_its_limit() {
  return {"if-call-has", " commit ", "call", FakeGit::real_git(), "sleep", "5000", "exit",
          "0",           "end-if",   "run",  FakeGit::real_git()};
}

TEST(Outcomes, ACommitThatLandedBeforeItsGitWasStoppedIsReportedMadeAndPushed) {
  // git keeps a message cleaned up (trailing blanks, runs of empty lines): the landed commit
  // is still known for this one.
  for (const std::string message : {"add notes", "add notes  \n\n\n\nwhy: because \t\n\n"}) {
    SCOPED_TRACE(message);
    const VeskUser user;
    ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
    ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
    write_file(user.worktree("brisk") / "notes.md", "first notes\n");

    VeskRun commit;
    {
      const StandInProgram git("git", commit_that_outlives_its_limit());
      commit = user.run({"commit", "--agent", "brisk", "-m", message, "notes.md"});
    }
    ASSERT_EQ(commit.code, 0) << commit.err;
    const std::string id = git_ok(user.worktree("brisk"), {"rev-parse", "--short", "HEAD"});
    EXPECT_EQ(commit.out, "[a-brisk " + id + "] add notes\nsync: new on the remote, pushed\n");
    EXPECT_EQ(commit.err, "");
    EXPECT_EQ(git_ok(user.remote(), {"log", "-1", "--format=%s", "a-brisk"}), "add notes");
    EXPECT_EQ(git_ok(user.worktree("brisk"), {"rev-list", "--count", "HEAD"}), "2");
    // The git that was stopped left nothing that holds the next commit up.
    write_file(user.worktree("brisk") / "notes.md", "more notes\n");
    const VeskRun next = user.run({"commit", "--agent", "brisk", "-m", "more", "notes.md"});
    EXPECT_EQ(next.code, 0) << next.err;
  }
}

TEST(Outcomes, ACommitStepStoppedBeforeTheBranchMovedIsReportedFailed) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "first notes\n");

  VeskRun commit;
  {
    // The commit hangs before it writes anything.
    const StandInProgram git(
        "git", {"if-call-has", " commit ", "sleep", "5000", "end-if", "run", FakeGit::real_git()});
    commit = user.run({"commit", "--agent", "brisk", "-m", "add notes", "notes.md"});
  }
  EXPECT_EQ(commit.code, 1);
  EXPECT_EQ(commit.out, "");
  EXPECT_NE(commit.err.find("git commit ran past its limit"), std::string::npos) << commit.err;
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"rev-list", "--count", "HEAD"}), "1");
}

}  // namespace
}  // namespace vesk::test
