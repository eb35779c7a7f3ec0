// End-to-end tests of how long a command of an agent waits for another: a commit goes through
// while a pull of the same agent waits on the network, since the pull holds the agent's lock
// only for its update.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/text.h"
#include "platform/file_info.h"
#include "support/stand_in_program.h"
#include "support/test_support.h"
#include "support/vesk_user.h"
#include "vesk/path_text.h"

namespace vesk::test {
namespace {

// Polls `done` every 20 ms, for at most 20 s times the time-limit factor.
template <typename Done>
bool eventually(Done done) {
  const auto until = std::chrono::steady_clock::now() + CLI_TIMEOUT;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

TEST(AgentLocks, ACommitGoesThroughWhileAPullOfTheAgentWaitsOnItsFetch) {
  const VeskUser laptop;
  const VeskUser desktop;
  for (const VeskUser* user : {&laptop, &desktop}) {
    ASSERT_EQ(user->run({"sync", "enable", "--remote", laptop.remote().string()}).code, 0);
  }
  ASSERT_EQ(laptop.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(laptop.worktree("brisk") / "notes.md", "from the laptop\n");
  ASSERT_EQ(laptop.run({"commit", "--agent", "brisk", "-m", "notes", "notes.md"}).code, 0);
  ASSERT_EQ(desktop.run({"sync", "now", "--agent", "brisk"}).code, 0);
  write_file(laptop.worktree("brisk") / "more.md", "more from the laptop\n");
  ASSERT_EQ(laptop.run({"commit", "--agent", "brisk", "-m", "more", "more.md"}).code, 0);

  // Every fetch waits until the test lets it go: the network as slow as it gets.
  const TempDir signals;
  const fs::path in_fetch = signals / "in-fetch";
  const fs::path go = signals / "go";
  const StandInProgram git(
      "git", {"if-call-has", " fetch ", "touch", path_text_lossy(in_fetch), "wait-for",
              path_text_lossy(go), "60000", "end-if", "run", FakeGit::real_git()});

  auto pull = std::async(std::launch::async, [&] {
    return desktop.run({"sync-pull", "--agent", "brisk"});
  });
  ASSERT_TRUE(eventually([&] { return platform::path_exists(in_fetch); }));
  write_file(desktop.worktree("brisk") / "other.md", "from the desktop\n");
  auto commit = std::async(std::launch::async, [&] {
    return desktop.run({"commit", "--agent", "brisk", "-m", "other", "other.md"});
  });
  // The commit is on the branch while the pull still waits on its fetch.
  const bool landed = eventually([&] {
    return has_line(git_in(desktop.worktree("brisk"), {"log", "--format=%s"}).out, "other");
  });
  EXPECT_TRUE(landed);
  EXPECT_EQ(pull.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  write_file(go, "");

  const VeskRun pulled = pull.get();
  const VeskRun committed = commit.get();
  EXPECT_EQ(pulled.code, 0) << pulled.err;
  // The commit made while the pull waited was rebased with the rest: nothing is lost.
  EXPECT_EQ(pulled.out, "pulled 1 commit\n");
  EXPECT_EQ(committed.code, 0) << committed.err;
  EXPECT_NE(committed.out.find("] other\nsync: "), std::string::npos) << committed.out;
  EXPECT_EQ(committed.err, "");
  const std::string subjects = git_ok(desktop.worktree("brisk"), {"log", "--format=%s"});
  EXPECT_TRUE(has_line(subjects, "other") && has_line(subjects, "more")) << subjects;
  EXPECT_EQ(read_file(desktop.worktree("brisk") / "more.md"), "more from the laptop\n");
  EXPECT_EQ(read_file(desktop.worktree("brisk") / "other.md"), "from the desktop\n");
  EXPECT_EQ(git_ok(desktop.worktree("brisk"), {"status", "--porcelain"}), "");
  EXPECT_EQ(git_ok(laptop.remote(), {"log", "-1", "--format=%s", "a-brisk"}), "other");
}

}  // namespace
}  // namespace vesk::test
