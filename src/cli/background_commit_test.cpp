// `vesk commit --background`: the commit is made at once and its sync runs in one detached
// process, whose outcome status and the sync log show.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "support/vesk_user.h"

namespace vesk::test {
namespace {

// Waits, for at most twenty seconds times the time-limit factor, until `done` is true.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + CLI_TIMEOUT;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  return true;
}

bool lock_free(const VeskUser& user, const std::string& name) {
  auto lock = platform::FileLock::try_acquire(user.data_home() / "locks" / name);
  return lock.ok() && lock.value().has_value();
}

// Neither the agent's lock nor its sync lock is held: no command of the agent runs.
bool agent_lock_free(const VeskUser& user) {
  return lock_free(user, "brisk.sync.lock") && lock_free(user, "brisk.lock");
}

TEST(BackgroundCommit, CommitsAtOnceAndTheBackgroundProcessPullsAndPushes) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  // Sync off: nothing is due, nothing is started.
  write_file(user.worktree("brisk") / "notes.md", "one\n");
  const VeskRun off = user.run({"commit", "--background", "--agent", "brisk", "notes.md"});
  EXPECT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(off.out.find("sync"), std::string::npos) << off.out;
  EXPECT_EQ(off.err, "");

  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "one\ntwo\n");
  const VeskRun on = user.run({"commit", "--background", "--agent", "brisk", "notes.md"});
  EXPECT_EQ(on.code, 0) << on.err;
  EXPECT_EQ(on.out.rfind("[a-brisk ", 0), 0u) << on.out;
  EXPECT_NE(on.out.find("\nsync: started in the background (\"vesk status\" and \"vesk log "
                        "--sync\" show how it went)\n"),
            std::string::npos)
      << on.out;
  const std::string head = git_ok(user.worktree("brisk"), {"rev-parse", "HEAD"});
  EXPECT_TRUE(eventually([&] {
    return git_in(user.remote(), {"rev-parse", "a-brisk"}).out == head && agent_lock_free(user);
  })) << "the background sync did not push";
  EXPECT_NE(user.run({"log", "--sync"}).out.find(" brisk push ok"), std::string::npos);
  const VeskRun status = user.run({"status"});
  EXPECT_NE(status.out.find("Sync is on; last synced "), std::string::npos) << status.out;
}

// The record under "sync" in settings.json.
nlohmann::json sync_record(const VeskUser& user) {
  return nlohmann::json::parse(read_file(user.data_home() / "settings.json"))["sync"];
}

// The choice for hook commits, as `sync status` shows it in words and as JSON.
std::string shown_hook_commits(const VeskUser& user) {
  const VeskRun words = user.run({"sync", "status"});
  const std::size_t line = words.out.find("\nhook commits: ");
  const auto json =
      nlohmann::json::parse(user.run({"sync", "status", "--json"}).out, nullptr, false);
  if (line == std::string::npos || !json.is_object()) return "(not shown) " + words.out;
  const std::size_t start = line + 1;
  return words.out.substr(start, words.out.find('\n', start) - start) + " / " +
         json["sync"].value("hook_commits", "(no key)");
}

// A commit of a new line of notes.md with `flags`; true when it synced before it returned,
// false when it handed the sync over (and the background process then pushed it).
std::optional<bool> commit_synced_inline(const VeskUser& user,
                                         const std::vector<std::string>& flags) {
  const fs::path notes = user.worktree("brisk") / "notes.md";
  write_file(notes, read_file(notes) + "line\n");
  std::vector<std::string> args = {"commit", "--agent", "brisk"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back("notes.md");
  const VeskRun commit = user.run(args);
  EXPECT_EQ(commit.code, 0) << commit.err;
  const std::string head = git_ok(user.worktree("brisk"), {"rev-parse", "HEAD"});
  const bool handed_over =
      commit.out.find("\nsync: started in the background (") != std::string::npos;
  const bool pushed_inline = commit.out.find("pushed\n") != std::string::npos;
  if (handed_over == pushed_inline) {
    ADD_FAILURE() << commit.out;
    return std::nullopt;
  }
  if (pushed_inline) {
    EXPECT_EQ(git_in(user.remote(), {"rev-parse", "a-brisk"}).out, head);
    return true;
  }
  EXPECT_TRUE(eventually([&] {
    return git_in(user.remote(), {"rev-parse", "a-brisk"}).out == head && agent_lock_free(user);
  })) << "the background sync did not push";
  return false;
}

// Only commits that say they come from a hook follow the choice; --inline and --background
// decide for one commit. A settings file from before the choice existed syncs them inline.
TEST(BackgroundCommit, HookCommitsSyncAsChosenAndInlineOrBackgroundDecideForOneCommit) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "");
  // Sync enabled as an older version wrote it: no "hook_commits".
  write_file(user.data_home() / "settings.json",
             "{\"sync\": {\"state\": \"enabled\", \"remote_url\": " +
                 nlohmann::json(user.remote().string()).dump() + "}}");
  EXPECT_EQ(shown_hook_commits(user), "hook commits: sync before they return (inline) / inline");
  EXPECT_EQ(commit_synced_inline(user, {"--hook"}), true);

  const VeskRun chosen = user.run({"sync", "hook-commits", "background"});
  EXPECT_EQ(chosen.code, 0) << chosen.err;
  EXPECT_EQ(chosen.out.rfind("hook commits (vesk commit --hook) now hand their sync to a "
                             "background process and return at once",
                             0),
            0u)
      << chosen.out;
  EXPECT_EQ(sync_record(user)["hook_commits"], "background");
  EXPECT_EQ(sync_record(user)["remote_url"], user.remote().string());
  EXPECT_EQ(shown_hook_commits(user), "hook commits: sync in the background / background");

  struct Case {
    std::vector<std::string> flags;
    bool synced_inline;
  };
  const std::vector<Case> cases = {
      {{"--hook"}, false},
      {{"--hook", "--inline"}, true},
      {{"--inline", "--hook"}, true},
      {{}, true},
      {{"--inline"}, true},
      {{"--background"}, false},
      {{"--hook", "--background"}, false},
  };
  for (const Case& c : cases) {
    std::string flags;
    for (const std::string& flag : c.flags) flags += flag + " ";
    SCOPED_TRACE(flags);
    EXPECT_EQ(commit_synced_inline(user, c.flags), c.synced_inline);
  }

  // Turning sync off and on keeps the choice; choosing inline brings the default back.
  ASSERT_EQ(user.run({"sync", "disable"}).code, 0);
  ASSERT_EQ(user.run({"sync", "enable"}).code, 0);
  EXPECT_EQ(shown_hook_commits(user), "hook commits: sync in the background / background");
  EXPECT_EQ(commit_synced_inline(user, {"--hook"}), false);
  ASSERT_EQ(user.run({"sync", "hook-commits", "inline"}).code, 0);
  EXPECT_EQ(shown_hook_commits(user), "hook commits: sync before they return (inline) / inline");
  EXPECT_EQ(commit_synced_inline(user, {"--hook"}), true);
}

TEST(BackgroundCommit, TheChoiceTakesOneOfItsTwoModesAndInlineExcludesBackground) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  const VeskRun missing = user.run({"sync", "hook-commits"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err,
            "vesk: \"sync hook-commits\" needs MODE\nhint: run 'vesk sync hook-commits --help'\n");
  const VeskRun wrong = user.run({"sync", "hook-commits", "later"});
  EXPECT_EQ(wrong.code, 2);
  EXPECT_NE(wrong.err.find("\"later\" is not a mode: background or inline"), std::string::npos)
      << wrong.err;
  EXPECT_FALSE(fs::exists(user.data_home() / "settings.json"));

  write_file(user.worktree("brisk") / "notes.md", "note\n");
  const VeskRun both =
      user.run({"commit", "--agent", "brisk", "--background", "--inline", "notes.md"});
  EXPECT_EQ(both.code, 2);
  EXPECT_EQ(both.out, "");
  EXPECT_NE(both.err.find("--background excludes --inline"), std::string::npos) << both.err;
  EXPECT_EQ(git_in(user.worktree("brisk"), {"log", "--oneline"}).out.find("notes.md"),
            std::string::npos);
}

// The remote is reached through an ssh command that waits until the test lets it go: the
// commit has returned, and said so, while its sync still waits for the remote.
TEST(BackgroundCommit, TheCommitDoesNotWaitForTheRemote) {
#ifdef _WIN32
  GTEST_SKIP() << "the stand-in ssh command is a POSIX shell script";
#endif
  const VeskUser user;
  const fs::path go = user.home() / "go";
  const fs::path asked = user.home() / "asked";
  write_file(user.home() / ".gitconfig",
             "[core]\n\tsshCommand = \"sh -c 'touch " + asked.string() + "; while [ ! -e " +
                 go.string() +
                 " ]; do sleep 0.02; done; echo no route to host >&2; exit 255' ssh\"\n");
  // Let go at once while the agent is set up, and whatever happens when the test ends.
  struct LetGo {
    fs::path go;
    ~LetGo() { (void)write_bytes(go, ""); }
  } let_go{go};
  write_file(go, "");
  ASSERT_EQ(user.run({"sync", "enable", "--remote", "ssh://vesk@127.0.0.1/team.git"}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  fs::remove(go);
  fs::remove(asked);

  write_file(user.worktree("brisk") / "notes.md", "note\n");
  const VeskRun commit = user.run({"commit", "--background", "--agent", "brisk", "notes.md"});
  EXPECT_EQ(commit.code, 0) << commit.err;
  EXPECT_NE(commit.out.find("sync: started in the background"), std::string::npos) << commit.out;
  EXPECT_EQ(commit.err, "");
  // The sync is under way, holding the agent's sync lock, after the commit returned; the agent
  // itself is free for its next commit while the sync waits for the network.
  EXPECT_TRUE(eventually([&] { return fs::exists(asked); })) << "the remote was never asked";
  EXPECT_FALSE(fs::exists(go));
  EXPECT_FALSE(lock_free(user, "brisk.sync.lock"));
  EXPECT_TRUE(lock_free(user, "brisk.lock"));

  write_file(go, "");
  EXPECT_TRUE(eventually([&] {
    return agent_lock_free(user) &&
           read_file(user.data_home() / "sync.log").find(" brisk ") != std::string::npos;
  })) << "the background sync did not finish";
  const VeskRun log = user.run({"log", "--sync"});
  EXPECT_NE(log.out.find("no route to host"), std::string::npos) << log.out;
}

}  // namespace
}  // namespace vesk::test
