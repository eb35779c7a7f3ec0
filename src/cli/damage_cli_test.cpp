// End-to-end tests of damage in one agent's part of the data home: it is named by `status`
// and `doctor` and kept out of the other agents' rows, and `vesk worktree` mends a broken link.
// Also the stash entries older versions left in the one list all worktrees share.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/vesk_user.h"
#include "vesk/path_text.h"

namespace vesk::test {
namespace {

using nlohmann::ordered_json;

// Damages one agent's part of a real data home by writing straight into its files, then checks
// what the commands say about it. SetUp gives brisk and calm a worktree and one commit each; a
// test usually breaks something of brisk's and expects calm's row to stay as it was. Both
// worktrees belong to one seed repository, which is why harm to one agent can reach the other. The
// helpers read the output of "status --json" by position, brisk at 0 and calm at 1, so they fit
// only while these two are the only agents.
class Damage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"brisk", "calm"}) {
      ASSERT_EQ(user_.run({"worktree", "--agent", id}).code, 0);
      write_file(user_.worktree(id) / "note.md", std::string(id) + "\n");
      const VeskRun commit =
          user_.run({"commit", "--agent", id, "-m", "note of " + std::string(id), "note.md"});
      // A fatal failure in SetUp keeps the test body from running, so no test starts from a
      // half-built home.
      ASSERT_EQ(commit.code, 0) << commit.err;
    }
  }
  // The repository behind all the worktrees; the tests edit its refs and objects directly to cause
  // damage.
  fs::path seed() const { return user_.data_home() / "psyches" / "tracked" / "seed"; }

  // calm's row stays whole whatever happened to brisk.
  void expect_calm_row_whole(const VeskRun& status) {
    EXPECT_EQ(status.code, 0) << status.err;
    // With exceptions switched off, output that is not JSON gives a discarded value, which the
    // next check reports together with the text.
    const ordered_json json = ordered_json::parse(status.out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << status.out;
    // The count is asserted before the rows are indexed. A failed assertion leaves only this
    // helper, and the calling test goes on.
    ASSERT_EQ(json["agents"].size(), 2u);
    const ordered_json& calm = json["agents"][1];
    EXPECT_EQ(calm["id"], "calm");
    EXPECT_TRUE(calm["problem"].is_null()) << calm.dump();
    EXPECT_EQ(calm["last_commit"]["subject"], "note of calm");
  }
  // Gives an empty string when the output is not an object or the problem is null, so a search for
  // an expected text then fails like any other mismatch.
  std::string brisk_problem(const VeskRun& status) {
    const ordered_json json = ordered_json::parse(status.out, nullptr, false);
    if (!json.is_object() || !json["agents"][0]["problem"].is_string()) return "";
    return json["agents"][0]["problem"].get<std::string>();
  }

  VeskUser user_;
};

TEST_F(Damage, ABrokenWorktreePointerIsNamedAndVeskWorktreeRepairsIt) {
  // In a linked worktree .git is a small file that names its directory inside the repository. A
  // path that does not exist cuts the link and leaves the agent's own files alone.
  write_file(user_.worktree("brisk") / ".git", "gitdir: /nowhere/worktrees/brisk\n");

  const VeskRun status = user_.run({"status", "--json"});
  expect_calm_row_whole(status);
  EXPECT_NE(brisk_problem(status).find("/nowhere/worktrees/brisk"), std::string::npos)
      << status.out;

  const VeskRun doctor = user_.run({"doctor"});
  EXPECT_EQ(doctor.code, 1);
  // On Windows the rooted pointer is taken on the worktree's drive: "C:/nowhere/...".
  EXPECT_NE(doctor.out.find("error    worktrees: the link to the seed repository is broken for "
                            "brisk: its .git points at "),
            std::string::npos)
      << doctor.out;
  EXPECT_NE(doctor.out.find("/nowhere/worktrees/brisk, which does not exist"), std::string::npos)
      << doctor.out;
  EXPECT_NE(doctor.out.find("hint: run \"vesk worktree --agent brisk\", which repairs it"),
            std::string::npos)
      << doctor.out;

  const VeskRun repaired = user_.run({"worktree", "--agent", "brisk"});
  EXPECT_EQ(repaired.code, 0) << repaired.err;
  // Stdout carries the path alone and the repair is told on stderr, so a caller that captures the
  // path gets nothing else.
  EXPECT_EQ(repaired.out, user_.worktree("brisk").string() + "\n");
  EXPECT_NE(repaired.err.find("tracked: repaired the link of " + user_.worktree("brisk").string() +
                              " to the seed repository"),
            std::string::npos)
      << repaired.err;
  // The earlier commit has to be there still: the link was mended, not replaced by a fresh
  // worktree.
  EXPECT_EQ(git_ok(user_.worktree("brisk"), {"log", "-1", "--format=%s"}), "note of brisk");
  EXPECT_EQ(user_.run({"doctor"}).code, 0);
}

TEST_F(Damage, ABranchAtAMissingCommitIsNamedAndKeptOutOfOtherRows) {
  // The ref file is written by hand because git's own update-ref refuses an object that does not
  // exist.
  write_file(seed() / "refs" / "heads" / "a-brisk", "0123456789abcdef0123456789abcdef01234567\n");

  const VeskRun status = user_.run({"status", "--json"});
  expect_calm_row_whole(status);
  EXPECT_NE(brisk_problem(status).find(
                "branch a-brisk points at commit 0123456789abcdef0123456789abcdef01234567"),
            std::string::npos)
      << status.out;
  // The plain table is tried as well, since the check above covers only the JSON form.
  const VeskRun table = user_.run({"status"});
  EXPECT_NE(table.out.find("note of calm"), std::string::npos) << table.out;

  const VeskRun doctor = user_.run({"doctor"});
  EXPECT_EQ(doctor.code, 1);
  EXPECT_NE(doctor.out.find("error    branches: the branch points at a missing or damaged commit "
                            "for brisk (a-brisk)"),
            std::string::npos)
      << doctor.out;
}

TEST_F(Damage, APullThatFailsOnAnotherAgentsBranchNamesThatAgent) {
  ASSERT_EQ(user_.run({"sync", "enable", "--remote", path_text_lossy(user_.remote())}).code, 0);
  // This puts both branches on the remote while they are whole: calm's is cloned below, and
  // brisk's is the good copy that the mending at the end goes back to.
  ASSERT_EQ(user_.run({"sync", "now"}).code, 0);
  // Another machine adds a commit to calm's branch, so calm's pull has something to fetch.
  const fs::path other = user_.home() / "other";
  git_ok(user_.home(), {"clone", "-q", "-b", "a-calm", path_text_lossy(user_.remote()), "other"});
  write_file(other / "note.md", "calm, from the other machine\n");
  // The identity is given for this one command, so the clone needs no git configuration of its
  // own.
  git_ok(other, {"-c", "user.name=o", "-c", "user.email=o@example.com", "commit", "-qam", "other"});
  git_ok(other, {"push", "-q", "origin", "a-calm"});

  // The damage is done only after the sync, so that the remote never receives it. calm's own
  // branch is whole, yet its pull fails because the repository is shared.
  write_file(seed() / "refs" / "heads" / "a-brisk", "0123456789abcdef0123456789abcdef01234567\n");
  const VeskRun pull = user_.run({"sync-pull", "--agent", "calm", "--now"});
  EXPECT_EQ(pull.code, 1);
  EXPECT_NE(pull.err.find("pull failed: "), std::string::npos) << pull.err;
  EXPECT_NE(pull.err.find("; agent brisk may be the cause: branch a-brisk points at commit "
                          "0123456789abcdef0123456789abcdef01234567, which is missing or damaged "
                          "(\"vesk doctor\" says more)"),
            std::string::npos)
      << pull.err;
  // calm is the agent whose pull failed, but it must not be named as a cause.
  EXPECT_EQ(pull.err.find("agent calm may be"), std::string::npos) << pull.err;
  const std::string log = read_file(user_.data_home() / "sync.log");
  EXPECT_NE(log.find(" calm pull damage brisk: branch a-brisk points at commit 0123456789abcdef"),
            std::string::npos)
      << log;

  // Once brisk's branch is mended, calm's pull goes through and names no one.
  git_ok(seed(), {"update-ref", "refs/heads/a-brisk", "refs/remotes/origin/a-brisk"});
  const VeskRun again = user_.run({"sync-pull", "--agent", "calm", "--now"});
  EXPECT_EQ(again.code, 0) << again.err;
  // The tip of calm's branch is now the commit made in the clone, so the pull really brought it
  // in.
  EXPECT_EQ(git_ok(user_.worktree("calm"), {"log", "-1", "--format=%s"}), "other");
}

TEST_F(Damage, AMovedDataHomeHasEachLinkMendedBeforeAnyPruneCouldDropIt) {
  const fs::path moved = user_.home() / "moved";
  // The links between the repository and its worktrees hold absolute paths, so moving the whole
  // data home breaks those of both agents at once.
  fs::rename(user_.data_home(), moved);
  const std::string home_text = path_text_lossy(moved);
  // Looks for the repair message with the agent's path under the new home, so a repair of another
  // agent does not count.
  const auto repaired = [&](const VeskRun& run, const char* id) {
    return run.err.find("tracked: repaired the link of " +
                        path_text_lossy(moved / "psyches" / "tracked" / "agents" / id)) !=
           std::string::npos;
  };

  // A command mends the link of its own agent, and leaves the others as they are.
  write_file(moved / "psyches" / "tracked" / "agents" / "brisk" / "more.md", "more\n");
  const VeskRun commit =
      user_.run({"--home", home_text, "commit", "--agent", "brisk", "-m", "more", "more.md"});
  EXPECT_EQ(commit.code, 0) << commit.err;
  EXPECT_TRUE(repaired(commit, "brisk")) << commit.err;
  EXPECT_FALSE(repaired(commit, "calm")) << commit.err;

  // Adding a worktree changes git's worktree list: every link is mended first, so the prune
  // that goes with it drops nothing of calm's.
  const VeskRun added = user_.run({"--home", home_text, "worktree", "--agent", "deft"});
  EXPECT_EQ(added.code, 0) << added.err;
  // This run was for deft, and still calm's link is mended; the commit before it had left that
  // link broken.
  EXPECT_TRUE(repaired(added, "calm")) << added.err;
  const VeskRun status = user_.run({"--home", home_text, "status", "--json"});
  const ordered_json json = ordered_json::parse(status.out, nullptr, false);
  ASSERT_TRUE(json.is_object()) << status.out;
  // The rows are now brisk, calm and deft, so brisk and calm keep the positions that are read
  // below.
  ASSERT_EQ(json["agents"].size(), 3u);
  for (const ordered_json& agent : json["agents"]) {
    EXPECT_TRUE(agent["problem"].is_null()) << agent.dump();
  }
  EXPECT_EQ(json["agents"][0]["last_commit"]["subject"], "more");
  EXPECT_EQ(json["agents"][1]["last_commit"]["subject"], "note of calm");
  EXPECT_EQ(user_.run({"--home", home_text, "doctor"}).code, 0);
}

TEST_F(Damage, ACorruptObjectInOneHistoryIsNamedByDoctor) {
  // Takes the root tree of brisk's last commit. The two notes differ in text, so calm's tree is
  // another object and stays whole.
  const std::string tree = git_ok(seed(), {"rev-parse", "a-brisk^{tree}"});
  // A loose object lies in a directory named by the first two digits of its id, in a file named by
  // the rest: "ab12..." is objects/ab/12...
  const fs::path object = seed() / "objects" / tree.substr(0, 2) / tree.substr(2);
  // An object stored in a pack would have no such file, and the write below would then damage
  // nothing.
  ASSERT_TRUE(fs::exists(object));
  // Git stores its objects read-only, so they have to be made writable before they can be
  // overwritten.
  fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
  write_file(object, "this is not a zlib stream");

  const VeskRun status = user_.run({"status", "--json"});
  expect_calm_row_whole(status);

  const VeskRun doctor = user_.run({"doctor"});
  EXPECT_EQ(doctor.code, 1);
  EXPECT_NE(doctor.out.find("error    objects: objects are missing or damaged in the history of "
                            "brisk: "),
            std::string::npos)
      << doctor.out;
}

TEST_F(Damage, StashEntriesOfOlderVersionsAreCountedForTheAgentTheyWereMadeFor) {
  // Older versions stashed uncommitted work before a pull and left it in the one stash list
  // that every worktree shares: two entries of brisk, one of calm.
  for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
           {"brisk", "b1"}, {"calm", "c1"}, {"brisk", "b2"}}) {
    // The note is already committed, so the new text is a change that git can stash. Stashing puts
    // the committed text back, which leaves the worktree clean for brisk's second round.
    write_file(user_.worktree(id) / "note.md", text + "\n");
    git_ok(user_.worktree(id), {"stash"});
  }

  const ordered_json json =
      ordered_json::parse(user_.run({"status", "--json"}).out, nullptr, false);
  ASSERT_TRUE(json.is_object());
  // The list is shared, but each row counts only its own agent's entries, so the three are split
  // into 2 and 1.
  EXPECT_EQ(json["agents"][0]["kept_stash_entries"], 2);
  EXPECT_EQ(json["agents"][1]["kept_stash_entries"], 1);

  const VeskRun doctor = user_.run({"doctor"});
  const std::string brisk_dir = user_.worktree("brisk").string();
  const std::string calm_dir = user_.worktree("calm").string();
  // Newest first: stash@{0} is brisk's b2, stash@{1} calm's c1, stash@{2} brisk's b1.
  EXPECT_NE(doctor.out.find("brisk (stash@{0}, stash@{2}), calm (stash@{1})"), std::string::npos)
      << doctor.out;
  EXPECT_NE(doctor.out.find("for brisk, \"git -C " + brisk_dir +
                            " stash show -p stash@{0}\", "
                            "then \"git -C " +
                            brisk_dir + " stash pop stash@{0}\" there"),
            std::string::npos)
      << doctor.out;
  // The number is the place in the shared list and not a count per agent: calm's only entry is
  // stash@{1}, though the command runs in calm's own worktree.
  EXPECT_NE(doctor.out.find("for calm, \"git -C " + calm_dir + " stash show -p stash@{1}\""),
            std::string::npos)
      << doctor.out;
}

}  // namespace
}  // namespace vesk::test
