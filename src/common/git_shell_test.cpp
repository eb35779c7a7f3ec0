#include "common/git_shell.h"

#include <gtest/gtest.h>

#include "support/stand_in_program.h"

namespace vesk {
namespace {

// A shell that runs only git's own programs answers no; a stand-in git that prints nothing
// answers no too, so a yes is git's shell at work.
TEST(GitShell, GitsShellIsAskedThroughAnAliasAndAnswersAsItRuns) {
#ifndef _WIN32
  // A POSIX sh runs any command line.
  EXPECT_TRUE(ask_git_whether_its_shell_runs_any_command());
  EXPECT_TRUE(git_shell_runs_any_command());
#endif
  const test::StandInProgram git("git", {"out", ""});
  EXPECT_FALSE(ask_git_whether_its_shell_runs_any_command());
}

}  // namespace
}  // namespace vesk
