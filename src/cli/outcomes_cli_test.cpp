// End-to-end tests that the tool tells success and failure as they are: a commit that landed
// is reported made and synced even when git's own step ran past its limit; a damaged settings
// file is told as damaged, not as sync never set up.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/stand_in_program.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"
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
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  const TreeSnapshot before_commit(user.home());
  for (const std::string message : {"add notes", "add notes  \n\n\n\nwhy: because \t\n\n"}) {
    SCOPED_TRACE(message);
    ASSERT_TRUE(before_commit.restore());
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

TEST(Outcomes, ADamagedSettingsFileIsToldAsDamagedAndKeptAsideBeforeTheNextSave) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  const fs::path settings = user.data_home() / "settings.json";
  // A hand edit with one comma too many: sync is off until it is mended.
  const std::string edited = read_file(settings) + ",";
  write_file(settings, edited);
  const std::string told = settings.string() + " is not valid JSON";

  const VeskRun status = user.run({"status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find("\nSync is off: " + told +
                            ", so it reads as the defaults; mend it, "
                            "or run vesk sync enable --remote URL (the damaged file is kept aside "
                            "as settings.json.damaged-<time>).\n"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(status.out.find("not been set up"), std::string::npos) << status.out;
  const VeskRun status_json = user.run({"status", "--json"});
  const auto json = nlohmann::ordered_json::parse(status_json.out);
  EXPECT_EQ(json["settings_damage"]["path"], settings.string());
  EXPECT_EQ(json["settings_damage"]["cause"], "is not valid JSON");

  const VeskRun sync_status = user.run({"sync", "status"});
  EXPECT_EQ(sync_status.out.rfind("Sync is off: " + told, 0), 0u) << sync_status.out;
  EXPECT_EQ(nlohmann::ordered_json::parse(
                user.run({"sync", "status", "--json"}).out)["settings_damage"]["cause"],
            "is not valid JSON");

  const VeskRun doctor = user.run({"doctor"});
  EXPECT_NE(doctor.out.find("error    settings: " + told +
                            "; it is read as the defaults, so sync counts as unset; hint: "),
            std::string::npos)
      << doctor.out;

  // The next save keeps the edit aside, and sync works again.
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(user.data_home())) {
    if (entry.path().filename().string().starts_with("settings.json.damaged-")) {
      kept.push_back(entry.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept.front()), edited);
  const VeskRun healthy = user.run({"status", "--json"});
  EXPECT_EQ(nlohmann::ordered_json::parse(healthy.out)["settings_damage"], nullptr);
  EXPECT_EQ(nlohmann::ordered_json::parse(healthy.out)["sync"]["state"], "enabled");
}

}  // namespace
}  // namespace vesk::test
