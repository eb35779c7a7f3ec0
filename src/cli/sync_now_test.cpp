// End-to-end tests of the commands that sync on request and say what happened: `sync now`,
// `commit`, the foreground `sync-pull` and `sync remind-later`. Two data homes share one
// real bare remote, as two machines of one user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"
#include "support/vesk_user.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/timestamp.h"

namespace vesk::test {
namespace {

// Runs whole vesk commands and checks exit codes, both output streams, worktree files and the
// branches of a bare remote. Each VeskUser is a data home of its own; in the two-machine tests
// both are enabled on the laptop's remote, so commits travel between them only through it. A
// commit syncs by itself once sync is enabled, so tests enable sync first, commit, then change or
// break something and run the command in question. Renaming the bare repository away and back
// stands for an outage. sync_record reads the failure count and the retry time through `sync
// status --json`, while tests of other states write settings.json directly.
nlohmann::ordered_json sync_record(const VeskUser& user) {
  return nlohmann::ordered_json::parse(user.run({"sync", "status", "--json"}).out)["sync"];
}

// The remote is passed apart from the user because a desktop is pointed at the laptop's remote. A
// failed ASSERT leaves only this helper; the calling test goes on.
void enable_sync(const VeskUser& user, const fs::path& remote) {
  ASSERT_EQ(user.run({"sync", "enable", "--remote", remote.string()}).code, 0);
}

// Writes a file into the agent's worktree and commits it with vesk.
VeskRun commit_file(const VeskUser& user, const std::string& file, const std::string& text) {
  // EXPECT, since ASSERT cannot be used in a function that returns a value. The command may be
  // repeated for an agent that already has its worktree, so one test can call this helper several
  // times.
  EXPECT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / file, text);
  // The run is returned unjudged because callers expect different exits: a commit of an unchanged
  // file gives 1.
  return user.run({"commit", "--agent", "brisk", "-m", "write " + file, file});
}

TEST(SyncNow, TwoDataHomesOnOneRemoteSeeEachOthersCommits) {
  const VeskUser laptop;
  const VeskUser desktop;
  enable_sync(laptop, laptop.remote());
  enable_sync(desktop, laptop.remote());

  const VeskRun first = commit_file(laptop, "notes.md", "from the laptop\n");
  ASSERT_EQ(first.code, 0) << first.err;
  // The newline in front proves that the sync report is a line of its own, after git's commit
  // line.
  EXPECT_NE(first.out.find("\nsync: new on the remote, pushed\n"), std::string::npos) << first.out;

  // Naming the agent is what brings it in. A plain `sync now` on a machine without agents only
  // tells which ones the remote has, as the next test shows.
  const VeskRun fetched = desktop.run({"sync", "now", "--agent", "brisk"});
  EXPECT_EQ(fetched.code, 0) << fetched.err;
  // The desktop had no worktree of brisk: the remote's branch brings it in.
  EXPECT_EQ(fetched.err,
            "brisk: not on this machine yet; bringing it in from branch a-brisk of the remote\n");
  // Everything it has came from the remote: the push had nothing to send.
  EXPECT_EQ(fetched.out, "brisk: pulled 1 commit, nothing to push\nsynced 1 agent\n");
  EXPECT_EQ(read_file(desktop.worktree("brisk") / "notes.md"), "from the laptop\n");

  const VeskRun second = commit_file(desktop, "more.md", "from the desktop\n");
  ASSERT_EQ(second.code, 0) << second.err;
  // Read after the commit, since the expected output contains the new short id.
  const std::string id = git_ok(desktop.worktree("brisk"), {"rev-parse", "--short", "HEAD"});
  EXPECT_EQ(second.out, "[a-brisk " + id + "] write more.md\nsync: nothing to pull, pushed\n");
  EXPECT_EQ(second.err, "");

  // Without --agent every agent with a worktree syncs.
  const VeskRun all = laptop.run({"sync", "now"});
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, "brisk: pulled 1 commit, nothing to push\nsynced 1 agent\n");
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(read_file(laptop.worktree("brisk") / "more.md"), "from the desktop\n");
}

TEST(SyncNow, AModifyDeleteConflictIsSettledForThisMachineAndSaidSo) {
  const VeskUser laptop;
  const VeskUser desktop;
  enable_sync(laptop, laptop.remote());
  enable_sync(desktop, laptop.remote());
  ASSERT_EQ(commit_file(laptop, "notes.md", "one\n").code, 0);
  // No worktree yet; the remote's agent is named.
  EXPECT_EQ(desktop.run({"sync", "now"}).out,
            "no agents to sync\nThe remote also has agent brisk, not on this machine (\"vesk "
            "worktree --agent brisk\" brings it in).\n");
  ASSERT_EQ(desktop.run({"sync", "now", "--agent", "brisk"}).code, 0);

  // The laptop edits the file, the desktop deletes it: the desktop's commit wins, and the
  // laptop's version stays in the commit the sync names.
  ASSERT_EQ(commit_file(laptop, "notes.md", "two\n").code, 0);
  // Taken before the desktop syncs. It names the commit whose version of notes.md is about to
  // lose, and its first seven characters are expected in the sync line.
  const std::string losing = git_ok(laptop.worktree("brisk"), {"rev-parse", "HEAD"});
  fs::remove(desktop.worktree("brisk") / "notes.md");
  // The file is already gone from the worktree, so committing its path records the deletion.
  const VeskRun removed = desktop.run({"commit", "--agent", "brisk", "-m", "drop", "notes.md"});
  EXPECT_EQ(removed.code, 0) << removed.err;
  // HEAD is read after the commit's own sync, so the id printed in the commit line has to be that
  // of the tip once the pull has been worked in.
  const std::string tip = git_ok(desktop.worktree("brisk"), {"rev-parse", "--short", "HEAD"});
  EXPECT_EQ(removed.out, "[a-brisk " + tip +
                             "] drop\nsync: pulled 1 commit (kept this machine's version of "
                             "notes.md; the other is in " +
                             losing.substr(0, 7) + "), pushed\n");
  // The pull brought in the laptop's edit, yet the file must not come back. The next check shows
  // that its text can still be read from the losing commit.
  EXPECT_FALSE(fs::exists(desktop.worktree("brisk") / "notes.md"));
  EXPECT_EQ(git_ok(desktop.worktree("brisk"), {"show", losing + ":notes.md"}), "two");

  // A second run finds nothing to do in either direction: the settled result was pushed, and the
  // same conflict does not come up again.
  const VeskRun again = desktop.run({"sync", "now"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "brisk: nothing to pull, nothing to push\nsynced 1 agent\n");
  EXPECT_EQ(git_ok(desktop.worktree("brisk"), {"status", "--porcelain"}), "");
}

TEST(SyncNow, ABrokenRemoteFailsAndARecoveredOneSyncsWithoutWaiting) {
  const VeskUser user;
  enable_sync(user, user.remote());
  ASSERT_EQ(commit_file(user, "notes.md", "one\n").code, 0);
  const fs::path moved = user.home() / "moved.git";
  // The stored URL now leads nowhere, while the repository keeps its history for the recovery
  // below.
  fs::rename(user.remote(), moved);

  const VeskRun broken = user.run({"sync", "now"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(broken.err.starts_with(
      "brisk: pull and push failed: not found or no access: fatal: '" + user.remote().string() +
      "' does not appear to be a git repository (check the URL"))
      << broken.err;
  EXPECT_NE(broken.err.find("vesk: 1 of 1 agent failed to sync; next automatic try "),
            std::string::npos)
      << broken.err;
  EXPECT_EQ(sync_record(user)["consecutive_failures"], 1);
  // One failure stores a time for the next automatic try. The commit below has to respect it,
  // while `sync now` and `sync-pull --now` go past it.
  EXPECT_NE(sync_record(user)["next_retry_after_ts"], nullptr);

  // The commit waits out the back-off and says so; the commit itself succeeds.
  const VeskRun waiting = commit_file(user, "later.md", "later\n");
  EXPECT_EQ(waiting.code, 0) << waiting.err;
  EXPECT_NE(waiting.out.find("\nsync: not yet, waiting after a failed sync until "),
            std::string::npos)
      << waiting.out;
  // Exit 1 shows that the remote was really asked: a pull that only waits says "Nothing pulled"
  // and exits 0.
  const VeskRun pull_now = user.run({"sync-pull", "--now", "--agent", "brisk"});
  EXPECT_EQ(pull_now.code, 1);
  EXPECT_TRUE(pull_now.err.starts_with("vesk: pull failed: not found or no access: fatal: '"))
      << pull_now.err;

  fs::rename(moved, user.remote());
  const VeskRun recovered = user.run({"sync", "now"});
  EXPECT_EQ(recovered.code, 0) << recovered.err;
  // What gets pushed is the commit of later.md, which was made during the wait and stayed local
  // until now.
  EXPECT_EQ(recovered.out, "brisk: nothing to pull, pushed\nsynced 1 agent\n");
  EXPECT_EQ(sync_record(user)["consecutive_failures"], 0);
  EXPECT_EQ(git_ok(user.remote(), {"show", "a-brisk:later.md"}), "later");
}

// The seconds from the stored failure time to the stored retry time.
std::int64_t stored_wait(const nlohmann::ordered_json& record) {
  // Call this only on a record with a failure and a retry time: get<std::string>() throws when the
  // field is null.
  const auto failed = parse_timestamp(record["last_failure_ts"].get<std::string>());
  const auto retry = parse_timestamp(record["next_retry_after_ts"].get<std::string>());
  // No test expects -1, so a time that cannot be parsed fails the comparison.
  if (!failed || !retry) return -1;
  return std::chrono::duration_cast<std::chrono::seconds>(*retry - *failed).count();
}

TEST(SyncNow, OneOutageOverManyAgentsCountsOnceAndSaysWhenTheNextTryIs) {
  const VeskUser user;
  enable_sync(user, user.remote());
  // The commits are made while the remote still answers, so the outage is first met by the single
  // `sync now` run below.
  for (const char* id : {"brisk", "calm", "deft"}) {
    ASSERT_EQ(user.run({"worktree", "--agent", id}).code, 0);
    write_file(user.worktree(id) / "notes.md", std::string(id) + "\n");
    ASSERT_EQ(user.run({"commit", "--agent", id, "-m", "notes", "notes.md"}).code, 0);
  }
  const fs::path moved = user.home() / "moved.git";
  fs::rename(user.remote(), moved);

  const VeskRun broken = user.run({"sync", "now"});
  EXPECT_EQ(broken.code, 1);
  for (const char* id : {"brisk", "calm", "deft"}) {
    EXPECT_NE(broken.err.find(std::string(id) + ": pull and push failed: "), std::string::npos)
        << broken.err;
  }
  // One remote, one cause: one failure, and the wait of a first failure.
  const auto record = sync_record(user);
  EXPECT_EQ(record["consecutive_failures"], 1);
  // Seconds. Counting each agent's failure separately would give a count of 3 and a longer wait.
  EXPECT_EQ(stored_wait(record), 60);
  // For the expected text, characters 0 to 9 are the date and 11 to 15 the hour and minute, which
  // skips the T at 10. The text after "(in " depends on the clock and is not compared.
  const std::string next = record["next_retry_after_ts"].get<std::string>();
  // "2025-03-04T05:06:07Z" is told as "2025-03-04 05:06 UTC (in ...)".
  const std::string told = next.substr(0, 10) + " " + next.substr(11, 5) + " UTC (in ";
  EXPECT_NE(broken.err.find("vesk: 3 of 3 agents failed to sync; next automatic try " + told),
            std::string::npos)
      << broken.err;

  // A second round in the same outage is a second failure in a row.
  const VeskRun again = user.run({"sync", "now"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(sync_record(user)["consecutive_failures"], 2);
  // The second failure in a row waits five minutes, counted from its own failure time.
  EXPECT_EQ(stored_wait(sync_record(user)), 300);
}

TEST(SyncNow, PullsHeldBackByLocalEditsCountNoFailureOfTheRemote) {
  const VeskUser laptop;
  const VeskUser desktop;
  enable_sync(laptop, laptop.remote());
  enable_sync(desktop, laptop.remote());
  ASSERT_EQ(commit_file(laptop, "notes.md", "one\n").code, 0);
  ASSERT_EQ(desktop.run({"sync", "now", "--agent", "brisk"}).code, 0);
  ASSERT_EQ(commit_file(laptop, "notes.md", "two\n").code, 0);
  // An uncommitted edit to the very file that the incoming commit changes is what holds the pull
  // back.
  write_file(desktop.worktree("brisk") / "notes.md", "desktop's edit, not committed\n");

  // Three rounds, because a count that wrongly grew would show here and lengthen the wait checked
  // at the end. Each round still exits 1, as the agent did not sync.
  for (int round = 0; round < 3; ++round) {
    const VeskRun held = desktop.run({"sync", "now"});
    EXPECT_EQ(held.code, 1);
    EXPECT_NE(held.err.find("brisk: pull held back: incoming changes touch uncommitted edits to "
                            "notes.md"),
              std::string::npos)
        << held.err;
    // No retry time, so no next try to name.
    EXPECT_NE(held.err.find("vesk: 1 of 1 agent failed to sync\n"), std::string::npos) << held.err;
    const auto record = sync_record(desktop);
    EXPECT_EQ(record["consecutive_failures"], 0);
    // The reason is kept for the status display although nothing is counted and no retry is
    // planned.
    EXPECT_EQ(record["last_failure_reason"], "local-changes: notes.md");
    EXPECT_EQ(record["next_retry_after_ts"], nullptr);
  }

  // An ordinary failure after them is a first failure: a minute's wait, not a day's.
  fs::rename(laptop.remote(), laptop.home() / "moved.git");
  // Another file, so the edit to notes.md stays uncommitted. The commit exits 0 although its sync
  // fails; the failure shows only in the record.
  write_file(desktop.worktree("brisk") / "other.md", "other\n");
  const VeskRun failed = desktop.run({"commit", "--agent", "brisk", "-m", "other", "other.md"});
  EXPECT_EQ(failed.code, 0) << failed.err;
  const auto record = sync_record(desktop);
  EXPECT_EQ(record["consecutive_failures"], 1);
  EXPECT_EQ(stored_wait(record), 60);
}

// Commits a file on the laptop's agent: its own sync pushes it.
void laptop_commit(const VeskUser& laptop, const std::string& id, const std::string& text) {
  ASSERT_EQ(laptop.run({"worktree", "--agent", id}).code, 0);
  write_file(laptop.worktree(id) / "notes.md", text);
  // Exit 0 proves the commit but not the push, since a commit succeeds even when its sync fails.
  // The tests see the push in what the desktop pulls later.
  ASSERT_EQ(laptop.run({"commit", "--agent", id, "-m", "notes", "notes.md"}).code, 0);
}

TEST(SyncNow, ManyAgentsEachSayWhatHappenedToThem) {
  const VeskUser laptop;
  const VeskUser desktop;
  enable_sync(laptop, laptop.remote());
  enable_sync(desktop, laptop.remote());
  for (const char* id : {"brisk", "calm", "deft"}) laptop_commit(laptop, id, "one\n");
  for (const char* id : {"brisk", "calm", "deft"}) {
    ASSERT_EQ(desktop.run({"sync", "now", "--agent", id}).code, 0);
  }
  // From here each agent heads for a different outcome: brisk has a commit to pull, calm has one
  // that meets an uncommitted edit, deft has pushed its own commit already, and eve exists only on
  // the desktop.
  laptop_commit(laptop, "brisk", "two\n");
  laptop_commit(laptop, "calm", "two\n");
  write_file(desktop.worktree("calm") / "notes.md", "desktop's edit\n");
  write_file(desktop.worktree("deft") / "desk.md", "desk\n");
  ASSERT_EQ(desktop.run({"commit", "--agent", "deft", "-m", "desk", "desk.md"}).code, 0);
  ASSERT_EQ(desktop.run({"worktree", "--agent", "eve"}).code, 0);

  const VeskRun synced = desktop.run({"sync", "now"});
  // One held-back agent makes the whole run exit 1, but the other three still sync.
  EXPECT_EQ(synced.code, 1);
  EXPECT_EQ(synced.out,
            "brisk: pulled 1 commit, nothing to push\n"
            "deft: nothing to pull, nothing to push\n"
            "eve: new on the remote, pushed\n");
  // Failures go to stderr and successes to stdout. The closing line names no next try, because a
  // held-back pull sets no retry time.
  EXPECT_EQ(synced.err,
            "calm: pull held back: incoming changes touch uncommitted edits to notes.md; commit "
            "them and sync again, not pushed\n"
            "vesk: 1 of 4 agents failed to sync\n");
  EXPECT_EQ(read_file(desktop.worktree("brisk") / "notes.md"), "two\n");
  EXPECT_EQ(git_ok(laptop.remote(), {"rev-parse", "a-eve"}),
            git_ok(desktop.worktree("eve"), {"rev-parse", "HEAD"}));
}

// A git on PATH that holds the first fetch of many branches in the seed (the batched fetch)
// for two seconds after it has said so in a file, then runs it; every other call runs at once.
class HeldBatchedFetch {
 public:
  // The shell script holds a call only if the "armed" file exists and the arguments contain that
  // fetch with its two options; the spaces around $* let the pattern match at either end. It
  // removes "armed" before it sleeps, so later calls are not held. The closing exec hands all
  // arguments to the real git and passes on its exit status.
  HeldBatchedFetch()
      : git_("if [ -e '" + arm().string() +
             "' ] && case \" $* \" in *' fetch --no-tags --no-write-fetch-head '*) true;; *) "
             "false;; esac; then\n"
             "  rm -f '" +
             arm().string() + "'\n  : > '" + held().string() + "'\n  sleep 2\nfi\nexec '" +
             FakeGit::real_git() + "' \"$@\"\n") {}

  void arm_once() const { write_file(arm(), ""); }
  // Stays true once the fetch has been held, as nothing removes the file. It tells that the hold
  // began, not that it still lasts.
  bool holding() const { return fs::exists(held()); }

 private:
  fs::path arm() const { return dir_.path() / "armed"; }
  fs::path held() const { return dir_.path() / "held"; }

  // Must stay above git_: members are built in the order they are declared, and the script text
  // for git_ needs the paths in this directory.
  TempDir dir_;
  FakeGit git_;
};

TEST(SyncNow, ACommitsOwnSyncBesideABatchedFetchGoesThrough) {
#ifdef _WIN32
  GTEST_SKIP() << "the held fetch is a shell script";
#else
  struct Case {
    const char* name;
    std::vector<std::string> sync_now;  // the batched sync running while brisk commits
  };
  // The first batch competes with the commit for brisk itself. The second leaves brisk alone but
  // runs against the same data home and remote.
  const std::vector<Case> cases = {
      {"a batch that holds brisk too", {"sync", "now"}},
      {"a batch of another agent", {"sync", "now", "--agent", "calm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VeskUser laptop;
    const VeskUser desktop;
    enable_sync(laptop, laptop.remote());
    enable_sync(desktop, laptop.remote());
    for (const char* id : {"brisk", "calm"}) laptop_commit(laptop, id, "one\n");
    for (const char* id : {"brisk", "calm"}) {
      ASSERT_EQ(desktop.run({"sync", "now", "--agent", id}).code, 0);
    }
    // Something for the batched fetch to bring: the laptop went on with both.
    for (const char* id : {"brisk", "calm"}) laptop_commit(laptop, id, "two\n");
    // A new file, so the incoming change to notes.md does not touch it and the pull is not held
    // back.
    write_file(desktop.worktree("brisk") / "next.md", "next\n");

    // Made after the setup, so those runs use the ordinary git, and made anew for each case, so no
    // marker file is left from the one before.
    const HeldBatchedFetch git;
    git.arm_once();
    // std::launch::async forces a thread of its own. A deferred call would start only at get(),
    // and the wait below would run out. The lambda's references stay valid because get() is called
    // before the iteration ends.
    auto batch = std::async(std::launch::async, [&] { return desktop.run(c.sync_now); });
    bool held = false;
    // At most 3000 waits of 10 ms, about 30 seconds. Waiting for the marker makes the commit start
    // during the two-second hold, not before the fetch.
    for (int i = 0; i < 3000 && !held; ++i) {
      held = git.holding();
      if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // EXPECT and not ASSERT, so the commit still runs and the batch is still collected.
    EXPECT_TRUE(held) << "the batched fetch never ran";
    const VeskRun committed = desktop.run({"commit", "--agent", "brisk", "-m", "next", "next.md"});
    const VeskRun synced = batch.get();
    EXPECT_EQ(committed.code, 0) << committed.err;
    // The exact words are left open, since either run may be the one that pulls the laptop's
    // commit. There must be a sync line without any of the three phrases for a sync that did not
    // go through.
    EXPECT_NE(committed.out.find("\nsync: "), std::string::npos) << committed.out;
    EXPECT_EQ(committed.out.find("failed"), std::string::npos) << committed.out;
    EXPECT_EQ(committed.out.find("rejected"), std::string::npos) << committed.out;
    EXPECT_EQ(committed.out.find("not now"), std::string::npos) << committed.out;
    EXPECT_EQ(synced.code, 0) << synced.out << synced.err;
    // Both machines' work is on the remote and on the desktop.
    EXPECT_EQ(git_ok(laptop.remote(), {"show", "a-brisk:next.md"}), "next");
    EXPECT_EQ(git_ok(laptop.remote(), {"show", "a-brisk:notes.md"}), "two");
    EXPECT_EQ(read_file(desktop.worktree("brisk") / "notes.md"), "two\n");
    EXPECT_EQ(read_file(desktop.worktree("calm") / "notes.md"), "two\n");
    // Equal ids mean that the desktop has nothing left to push or pull for brisk.
    EXPECT_EQ(git_ok(desktop.worktree("brisk"), {"rev-parse", "HEAD"}),
              git_ok(laptop.remote(), {"rev-parse", "a-brisk"}));
  }
#endif
}

TEST(SyncNow, RefusesWhileSyncIsOffOrFailing) {
  struct Case {
    std::string settings;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "vesk: nothing synced: sync is off (not set up; "},
      {R"({"sync":{"state":"declined"}})", "vesk: nothing synced: sync is off (turned off "},
      {R"({"sync":{"state":"failing","remote_url":"/r","last_failure_reason":"remote-404"}})",
       "vesk: nothing synced: sync is failing: the remote repository was not found; "},
  };
  for (const Case& c : cases) {
    // A new home for each case, so the first one really has no settings file.
    const VeskUser user;
    if (!c.settings.empty()) {
      fs::create_directories(user.data_home());
      write_file(user.data_home() / "settings.json", c.settings);
    }
    const VeskRun run = user.run({"sync", "now"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    // Only the beginning is compared; the advice that follows may be reworded. The next line keeps
    // the refusal to a single line.
    EXPECT_TRUE(run.err.starts_with(c.error)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST(SyncPull, SaysWhyItDidNothingUnlessQuiet) {
  struct Case {
    std::string settings;  // empty: no settings file
    bool hold_lock;
    std::string message;
  };
  // Left without its closing braces so that a case can add fields. The remote does not matter: the
  // wait or the lock stops the pull before it is used.
  const std::string enabled = R"("state":"enabled","remote_url":"/nowhere")";
  // The year 2200 keeps the retry time in the future. That message is compared only up to "(in ",
  // because the rest depends on the clock.
  const std::vector<Case> cases = {
      {"", false,
       "Nothing pulled: sync is off (not set up; turn it on with \"vesk sync enable "
       "--remote URL\").\n"},
      {R"({"sync":{"state":"declined"}})", false,
       "Nothing pulled: sync is off (turned off with \"vesk sync disable\").\n"},
      {R"({"sync":{"state":"remind-later"}})", false,
       "Nothing pulled: sync is off (the choice was put off with \"vesk sync remind-later\").\n"},
      {R"({"sync":{"state":"failing","last_failure_reason":"remote-404"}})", false,
       "Nothing pulled: sync is failing: the remote repository was not found; fix the remote, "
       "then run \"vesk sync enable --remote URL\" again.\n"},
      {"{\"sync\":{" + enabled + R"(,"next_retry_after_ts":"2200-01-01T00:00:00Z"}})", false,
       "Nothing pulled: waiting after a failed sync until 2200-01-01 00:00 UTC (in "},
      {"{\"sync\":{" + enabled + "}}", true,
       "Nothing pulled: agent brisk is busy (another vesk command is using its worktree and "
       "syncs it when done).\n"},
  };
  const VeskUser user;
  // An agent of this machine: one without a worktree is refused before anything else. Each
  // case starts from the home as it is then.
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  const TreeSnapshot with_agent(user.home());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Takes away the settings file and anything else the case before left, so the first message
    // does not depend on the order of the cases.
    ASSERT_TRUE(with_agent.restore());
    if (!c.settings.empty()) write_file(user.data_home() / "settings.json", c.settings);
    // Declared outside the if so that the lock lasts through both runs below. It is released at
    // the end of the iteration, before the next restore.
    std::optional<platform::FileLock> held;
    if (c.hold_lock) {
      auto lock = platform::FileLock::try_acquire(user.data_home() / "locks" / "brisk.lock");
      // Acquiring can succeed without giving a lock, when another holder has it, so both parts are
      // checked before the value is moved out.
      ASSERT_TRUE(lock.ok() && lock.value().has_value());
      held = std::move(*lock.value());
    }
    const VeskRun told = user.run({"sync-pull", "--agent", "brisk"});
    EXPECT_EQ(told.code, 0);
    EXPECT_EQ(told.err, "");
    EXPECT_TRUE(told.out.starts_with(c.message)) << told.out;
    EXPECT_EQ(std::count(told.out.begin(), told.out.end(), '\n'), 1) << told.out;

    // The background pull passes --quiet: the same no-op leaves no trace.
    const VeskRun quiet = user.run({"sync-pull", "--quiet", "--agent", "brisk"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    // Neither fetched anything.
    EXPECT_FALSE(fs::exists(user.data_home() / "psyches" / "tracked" / "seed" / "worktrees" /
                            "brisk" / "FETCH_HEAD"));
  }
}

TEST(SyncPull, NowIgnoresTheWaitAfterAFailure) {
  const VeskUser user;
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  // Built as JSON and not as raw text, so that a remote path with backslashes is escaped properly.
  const nlohmann::ordered_json settings = {{"sync",
                                            {{"state", "enabled"},
                                             {"remote_url", path_text_lossy(user.remote())},
                                             {"consecutive_failures", 1},
                                             {"next_retry_after_ts", "2200-01-01T00:00:00Z"}}}};
  // With a retry time in 2200, the same command without --now would print "Nothing pulled" and
  // exit 0.
  write_file(user.data_home() / "settings.json", settings.dump());
  const VeskRun pull = user.run({"sync-pull", "--now", "--agent", "brisk"});
  // The remote has no branch for the agent yet: the fetch ran past the wait and failed,
  // nothing else did.
  EXPECT_EQ(pull.code, 1);
  EXPECT_EQ(pull.err, "vesk: pull failed: fatal: couldn't find remote ref a-brisk\n");
}

TEST(Commit, AnUnchangedFileIsNothingToCommit) {
  const VeskUser user;
  ASSERT_EQ(commit_file(user, "notes.md", "same\n").code, 0);
  // Writes the same bytes again, so git sees no change. That counts as a failure, with exit 1 and
  // nothing on stdout.
  const VeskRun again = commit_file(user, "notes.md", "same\n");
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "vesk: nothing to commit: notes.md did not change\n");
}

TEST(Commit, PrintsGitsCommitLineAndNoSyncLineWhileSyncIsOff) {
  const VeskUser user;
  const VeskRun run = commit_file(user, "notes.md", "text\n");
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string id = git_ok(user.worktree("brisk"), {"rev-parse", "--short", "HEAD"});
  // The whole output is compared, so any sync line after the commit line would fail the test.
  EXPECT_EQ(run.out, "[a-brisk " + id + "] write notes.md\n");
  EXPECT_EQ(run.err, "");
}

TEST(RemindLater, SetsTheReminderTimeFromTheDuration) {
  // One user serves all cases: each run replaces the reminder time stored by the one before.
  const VeskUser user;
  struct Case {
    std::vector<std::string> args;
    std::chrono::seconds wait;
  };
  // The first case gives no --for and so checks the default of one day.
  const std::vector<Case> cases = {
      {{"sync", "remind-later"}, std::chrono::hours{24}},
      {{"sync", "remind-later", "--for", "30m"}, std::chrono::minutes{30}},
      {{"sync", "remind-later", "--for", "2h"}, std::chrono::hours{2}},
  };
  for (const Case& c : cases) {
    // The command reads the clock somewhere between these two readings, so the stored time is
    // checked against a range and not an exact value.
    const auto before = std::chrono::system_clock::now();
    const VeskRun run = user.run(c.args);
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("sync is off for now; the choice is put off until "))
        << run.out;
    const auto record = sync_record(user);
    EXPECT_EQ(record["state"], "remind-later");
    const auto when = parse_timestamp(record["remind_after_ts"].get<std::string>());
    ASSERT_TRUE(when.has_value());
    // Whole seconds: the stored time may sit up to a second before the exact one.
    EXPECT_GE(*when, before + c.wait - std::chrono::seconds{1});
    // No allowance is needed on this side, because dropping the fraction of a second can only make
    // the stored time earlier.
    EXPECT_LE(*when, after + c.wait);
  }
  // An unknown unit, a zero length, a word and a negative value. They are refused while the
  // arguments are parsed, with exit 2 for wrong usage, before remind_later could change the
  // settings.
  for (const char* bad : {"5x", "0m", "soon", "-1d"}) {
    const VeskRun run = user.run({"sync", "remind-later", "--for", bad});
    EXPECT_EQ(run.code, 2) << bad;
    EXPECT_TRUE(run.err.starts_with("vesk: ")) << run.err;
  }
}

}  // namespace
}  // namespace vesk::test
