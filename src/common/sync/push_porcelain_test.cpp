// Tests of reading a push of many branches branch by branch, from output as git 2.39 writes it.
#include "common/sync/push_porcelain.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Feeds fixed push output to parse_push_porcelain and branch_pushes and compares the result for
// each branch; no git is run. OUT and ERR together are one push that exits with 1 because a-x is
// refused while a-z, a-y and a-w go through. Four of the cases pick one branch each out of that
// push, to show that a refusal of one does not fail the others.
const std::string OUT =
    "To /srv/r.git\n"
    "=\trefs/heads/a-z:refs/heads/a-z\t[up to date]\n"
    " \trefs/heads/a-y:refs/heads/a-y\tca5a04c..ecb60dd\n"
    "*\trefs/heads/a-w:refs/heads/a-w\t[new branch]\n"
    "!\trefs/heads/a-x:refs/heads/a-x\t[rejected] (non-fast-forward)\n"
    "Done\n";
// No line here starts with "remote:", so the refused branch's text carries all of it unchanged
// after the status line.
const std::string ERR =
    "error: failed to push some refs to '/srv/r.git'\n"
    "hint: Updates were rejected because a pushed branch tip is behind its remote\n";

TEST(PushPorcelain, ReadsEveryRefLineAndNothingElse) {
  const std::vector<PushedRef> refs = parse_push_porcelain(OUT);
  const std::vector<PushedRef> expected = {
      {'=', "refs/heads/a-z", "refs/heads/a-z", "[up to date]"},
      {' ', "refs/heads/a-y", "refs/heads/a-y", "ca5a04c..ecb60dd"},
      {'*', "refs/heads/a-w", "refs/heads/a-w", "[new branch]"},
      {'!', "refs/heads/a-x", "refs/heads/a-x", "[rejected] (non-fast-forward)"},
  };
  EXPECT_EQ(refs, expected);
  EXPECT_TRUE(parse_push_porcelain("").empty());
  // Both lines are passed over because their second character is not a tab, as it is in a ref
  // line.
  EXPECT_TRUE(parse_push_porcelain("To /srv/r.git\nDone\n").empty());
}

TEST(PushPorcelain, EachBranchHasTheOutcomeOfAPushOfItAlone) {
  struct Case {
    std::string name;
    std::string branch;
    GitRun run;
    std::optional<std::string> failure;  // the error's text; absent for a success
    bool remote_had_tip;
  };
  // The status column is 17 wide: "[rejected]" has 10 characters and gets 7 spaces plus the
  // separating one, while "[remote rejected]" fills all 17 and gets only the separator. A branch
  // with no ref line takes the whole error text when the exit code is not 0, and counts as pushed
  // when it is 0.
  const std::vector<Case> cases = {
      {"fast-forward", "a-y", {1, OUT, ERR}, std::nullopt, false},
      {"new branch", "a-w", {1, OUT, ERR}, std::nullopt, false},
      {"up to date", "a-z", {1, OUT, ERR}, std::nullopt, true},
      {"rejected",
       "a-x",
       {1, OUT, ERR},
       "To /srv/r.git\n ! [rejected]        a-x -> a-x (non-fast-forward)\n" + ERR,
       false},
      {"refused by the remote, after its lines",
       "a-v",
       {1, "To /srv/r.git\n!\trefs/heads/a-v:refs/heads/a-v\t[remote rejected] (hook declined)\n",
        "remote: frozen        \nerror: failed to push some refs to '/srv/r.git'\n"},
       "remote: frozen        \nTo /srv/r.git\n ! [remote rejected] a-v -> a-v (hook declined)\n"
       "error: failed to push some refs to '/srv/r.git'\n",
       false},
      {"not reached: the push's own failure",
       "a-y",
       {128, "", "fatal: '/srv/r.git' does not appear to be a git repository\n"},
       "fatal: '/srv/r.git' does not appear to be a git repository\n",
       false},
      {"no line, but the push went through",
       "a-q",
       {0, "To /srv/r.git\nDone\n", ""},
       std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BranchPush> pushes = branch_pushes({c.branch}, c.run);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].outcome.ok(), !c.failure.has_value());
    // error() is read only when there is one; a success where a failure was expected is already
    // reported by the check above.
    if (c.failure && !pushes[0].outcome.ok()) {
      EXPECT_EQ(pushes[0].outcome.error().kind, GitErrorKind::NonZero);
      EXPECT_EQ(pushes[0].outcome.error().stderr_text, *c.failure);
    }
    EXPECT_EQ(pushes[0].remote_had_tip, c.remote_had_tip);
  }
  // In the order asked, whatever the order of git's lines.
  const std::vector<BranchPush> all = branch_pushes({"a-x", "a-z", "a-y"}, {1, OUT, ERR});
  // a-w has a line in OUT but was not asked for, so it adds no entry.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[0].outcome.ok());
  EXPECT_TRUE(all[1].outcome.ok() && all[1].remote_had_tip);
  EXPECT_TRUE(all[2].outcome.ok() && !all[2].remote_had_tip);
}

}  // namespace
}  // namespace vesk
