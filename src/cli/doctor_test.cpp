// End-to-end tests of `vesk doctor`: a healthy data home, then each fault it checks.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "support/file_time.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"
#include "support/vesk_user.h"
#include "vesk/path_text.h"

namespace vesk::test {
namespace {

// Names as they stand between the padded level and the colon in the doctor's output. The
// healthy-home test looks each one up on its own, so the order here is free, but the spelling must
// match the first argument given to ok(), warning() and error() in the doctor.
const std::vector<std::string> CHECK_NAMES = {"git",       "data home",   "settings",    "sync",
                                              "seed",      "origin",      "rebase",      "stash",
                                              "git locks", "agent locks", "live agents", "remote"};

// The line of one check: "<level padded to 7>  <name>: ...".
std::optional<std::string> check_line(const std::string& out, const std::string& name) {
  // The name starts at column 9: seven characters of padded level and two spaces. Matching it
  // together with ": " keeps "git" from finding the "git locks" line. The first match wins.
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    // The size test comes first because compare throws when its start lies past the end of the
    // line, as it would on an empty one.
    if (line.size() > 9 && line.compare(9, name.size() + 2, name + ": ") == 0) return line;
    // Text after the last line feed is still compared above. Without this break, npos + 1 would
    // wrap to 0 and the search would start over for ever.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Must agree with where vesk itself puts the seed, since the tests below break files in it
// directly.
fs::path seed(const VeskUser& user) { return user.data_home() / "psyches" / "tracked" / "seed"; }

// A data home with sync on, one agent and one commit on the remote.
void make_healthy(const VeskUser& user) {
  // Sync is enabled before the agent exists, so its worktree and commit are made with the remote
  // already configured. A failed ASSERT here leaves only this helper: the calling test runs on
  // with a half-made home.
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "notes.md", "notes\n");
  ASSERT_EQ(user.run({"commit", "--agent", "brisk", "-m", "notes", "notes.md"}).code, 0);
}

TEST(Doctor, AHealthyDataHomePassesEveryCheck) {
  const VeskUser user;
  make_healthy(user);
  const VeskRun run = user.run({"doctor"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  for (const std::string& name : CHECK_NAMES) {
    const auto line = check_line(run.out, name);
    // An ASSERT, because the next line dereferences the optional; it also covers the "remote"
    // lookup after the loop.
    ASSERT_TRUE(line.has_value()) << name << " missing from:\n" << run.out;
    // rfind with position 0 can match only at the start of the line, so it is a prefix test.
    // Warnings need this test of their own, as they leave the exit code at 0.
    EXPECT_EQ(line->rfind("ok ", 0), 0u) << *line;
  }
  EXPECT_NE(check_line(run.out, "remote")->find(user.remote().string() + " is reachable"),
            std::string::npos);
}

TEST(Doctor, AMissingDataHomeIsNamedAndLeftMissing) {
  const VeskUser user;
  const VeskRun run = user.run({"doctor"});
  // A home that is not there yet is only a warning, and warnings do not change the exit code.
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  const auto home = check_line(run.out, "data home");
  ASSERT_TRUE(home.has_value()) << run.out;
  EXPECT_EQ(*home, "warning  data home: " + user.data_home().string() +
                       " (from ZEM_HOME, does not exist yet); hint: it is created by the first "
                       "\"vesk worktree --agent ID\"");
  // The doctor must return before its write probe and before anything that sets up the home;
  // looking at a missing home may not create it.
  EXPECT_FALSE(fs::exists(user.data_home()));
}

TEST(Doctor, AFreshDataHomeIsHealthyToo) {
  // Unlike the test before, the directory exists but is empty, so the doctor goes past the data
  // home check and every later check meets missing settings, seed and agents.
  const VeskUser user;
  fs::create_directories(user.data_home());
  const VeskRun run = user.run({"doctor"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(check_line(run.out, "seed")->find("not created yet"), std::string::npos) << run.out;
}

// Each case makes one fault in a healthy home and looks only at the line of the check it names;
// other checks may complain about the same fault.
TEST(Doctor, ReportsEachFaultWithAHint) {
  struct Case {
    std::string check;
    std::string level;  // "warning" or "error"
    std::string found;  // part of the line
    std::function<void(const VeskUser&)> break_it;
    std::vector<std::pair<std::string, std::string>> env = {};
  };
  const std::vector<Case> cases = {
      {"settings", "error", "is not valid JSON; it is read as the defaults",
       [](const VeskUser& u) { write_file(u.data_home() / "settings.json", "{\"sync\": {"); }},
      {"settings", "error", "has a sync record vesk cannot read",
       [](const VeskUser& u) {
         // Valid JSON this time, so it gets past the parser and fails on the record: a count of
         // failures cannot be negative.
         write_file(u.data_home() / "settings.json",
                    R"({"sync":{"state":"enabled","consecutive_failures":-1}})");
       }},
      {"sync", "error", "sync is failing: the remote repository was not found",
       [](const VeskUser& u) {
         // Only the saved state says failing; the remote itself is still there. Dumping a JSON
         // object, rather than pasting text together, escapes whatever the path contains.
         const nlohmann::json settings = {{"sync",
                                           {{"state", "failing"},
                                            {"remote_url", path_text_lossy(u.remote())},
                                            {"last_failure_reason", "remote-404"}}}};
         write_file(u.data_home() / "settings.json", settings.dump());
       }},
      {"seed", "error", "has no HEAD", [](const VeskUser& u) { fs::remove(seed(u) / "HEAD"); }},
      {"seed", "error", "has no main branch",
       [](const VeskUser& u) {
         // HEAD stays in place, so the check passes its first test and fails at the lookup of
         // refs/heads/main.
         git_ok(seed(u), {"update-ref", "-d", "refs/heads/main"});
       }},
      {"origin", "error", "origin differs from the configured",
       [](const VeskUser& u) {
         git_ok(u.worktree("brisk"), {"remote", "set-url", "origin", "/elsewhere.git"});
       }},
      {"origin", "warning", "no origin remote yet in brisk",
       [](const VeskUser& u) {
         // A missing origin is milder than a wrong one, because a later command of the agent adds
         // it.
         git_ok(u.worktree("brisk"), {"remote", "remove", "origin"});
       }},
      {"rebase", "warning", "a rebase was left half-way in brisk",
       [](const VeskUser& u) {
         // The linked worktree's git directory lies in the seed under worktrees/brisk. An empty
         // rebase-merge directory there is enough to count as a rebase in progress.
         fs::create_directories(seed(u) / "worktrees" / "brisk" / "rebase-merge");
       }},
      {"stash", "warning",
       "kept stash entries (work a pull could not put back) of brisk (stash@{0})",
       [](const VeskUser& u) {
         write_file(u.worktree("brisk") / "draft.md", "draft\n");
         // The draft is untracked, so without -u git would find nothing to stash and no entry
         // would be made.
         git_ok(u.worktree("brisk"), {"stash", "push", "-u", "-q"});
       }},
      {"git locks", "warning", "index.lock (made 2 min ago, stale)",
       [](const VeskUser& u) {
         const fs::path lock = seed(u) / "worktrees" / "brisk" / "index.lock";
         write_file(lock, "");
         // The age is read from the file's time, so setting it back two minutes makes the lock
         // stale without waiting. A lock just written is the case of AFreshGitLockIsNotStale.
         test::set_modified_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes{2});
       }},
      {"remote", "error", "cannot be reached: not found or no access: fatal: ",
       [](const VeskUser& u) { fs::rename(u.remote(), u.home() / "moved.git"); }},
      {"git", "error", "git cannot be run", [](const VeskUser&) {}, {{"PATH", "/nonexistent"}}},
      {"data home",
       "error",
       "blocker is not a directory",
       [](const VeskUser& u) { write_file(u.home() / "blocker", "x"); },
       {{"ZEM_HOME", "BLOCKER"}}},
  };
  // One healthy home, given back as it was before each case breaks it.
  const VeskUser user;
  make_healthy(user);
  // Taken once the home is complete and before any case runs; restoring it saves running the setup
  // commands for every case.
  const TreeSnapshot healthy(user.home());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check + ": " + c.found);
    // Ends the whole test on failure, since a home not put back would carry one case's fault into
    // the next.
    ASSERT_TRUE(healthy.restore());
    c.break_it(user);
    auto env = c.env;
    for (auto& [name, value] : env) {
      // The table is built before the user exists, so it holds a placeholder for the path.
      // "blocker" is a regular file: for blocker/zem the doctor climbs to the nearest existing
      // parent, finds the file and says it is not a directory.
      if (value == "BLOCKER") value = (user.home() / "blocker" / "zem").string();
    }
    const VeskRun run = user.run_with_env(env, {"doctor"});
    const auto line = check_line(run.out, c.check);
    ASSERT_TRUE(line.has_value()) << c.check << " missing from:\n" << run.out;
    // The added space fits both levels, as "error" is padded to seven characters and "warning" is
    // followed by the two separating spaces.
    EXPECT_EQ(line->rfind(c.level + " ", 0), 0u) << *line;
    EXPECT_NE(line->find(c.found), std::string::npos) << *line;
    EXPECT_NE(line->find("; hint: "), std::string::npos) << *line;
    // One error is enough for exit code 1 and a summary on stderr. For a warning case, code 0 also
    // shows that the fault raised no error in another check.
    if (c.level == "error") {
      EXPECT_EQ(run.code, 1) << *line;
      EXPECT_EQ(run.err.rfind("vesk: doctor found ", 0), 0u) << run.err;
    } else {
      EXPECT_EQ(run.code, 0) << run.out;
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST(Doctor, AgentLocksAreFineWhenFreeAndNamedWhenHeld) {
  const VeskUser user;
  make_healthy(user);
  // The commit left brisk.lock behind, free: an ordinary file, not a stale lock.
  ASSERT_TRUE(fs::exists(user.data_home() / "locks" / "brisk.lock"));
  EXPECT_EQ(check_line(user.run({"doctor"}).out, "agent locks")->rfind("ok ", 0), 0u);

  // Held by the test process until the end of the test, so the doctor, a process of its own,
  // cannot take it.
  auto held = platform::FileLock::try_acquire(user.data_home() / "locks" / "brisk.lock");
  // Two different outcomes: ok() is false when the attempt itself failed, while an empty value
  // means that another holder has the lock.
  ASSERT_TRUE(held.ok() && held.value().has_value());
  const VeskRun run = user.run({"doctor"});
  EXPECT_EQ(run.code, 0);
  const auto line = check_line(run.out, "agent locks");
  ASSERT_TRUE(line.has_value()) << run.out;
  // The whole line is compared, so it also shows that "brisk" is the only name listed and that the
  // ".lock" ending is cut off.
  EXPECT_EQ(*line,
            "warning  agent locks: in use by a running vesk command: brisk; hint: wait for it to "
            "finish; a lock is freed when its command ends, also when killed");
}

TEST(Doctor, SaysWhatTheLiveAgentsFileHolds) {
  struct Case {
    std::optional<std::string> text;  // nullopt: no file
    std::string line;                 // after "<level>  live agents: <path>"
  };
  // Starts with "hint: " because in most cases this text is the entire hint. The last case puts
  // another sentence first, so it drops those six characters with substr(6) and writes its own
  // "hint: ".
  const std::string writer =
      "hint: the host or your hook script writes it, as {\"ids\": [\"ID\", ...]}; vesk only "
      "reads it (\"vesk help host\" shows an example)";
  const std::vector<Case> cases = {
      {R"({"ids":["brisk"],"last_used":"brisk"})", "ok       live agents: PATH names brisk"},
      {R"({"ids":[]})", "ok       live agents: PATH names no agent of this data home"},
      {std::nullopt,
       "warning  live agents: PATH is not there: the prompt hook pulls no agent; " + writer},
      {"{\"ids\": [\"brisk\"",
       "warning  live agents: PATH: it is not valid JSON, so the prompt "
       "hook pulls no agent; " +
           writer},
      {R"(["brisk"])",
       "warning  live agents: PATH: it is not a JSON object, so the prompt hook pulls no agent; " +
           writer},
      {R"({"agents":["brisk"]})",
       "warning  live agents: PATH: it has no \"ids\" array, so the prompt hook pulls no agent; " +
           writer},
      {R"({"ids":["brisk","calm","bad id",7]})",
       "warning  live agents: PATH names brisk; no worktree here for calm, which the prompt hook "
       "skips; not agent ids, ignored: \"bad id\", 7; hint: \"vesk worktree --agent ID\" makes "
       "an agent here; " +
           writer.substr(6)},
  };
  // doctor only reads: each case sets the file (or its absence) in one healthy home.
  const VeskUser user;
  make_healthy(user);
  const fs::path file = user.home() / ".claude" / "LIVE_AGENT_IDS.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(no file)"));
    if (c.text) {
      write_file(file, *c.text);
    } else {
      // Removing a file that is not there is no error, so this case does not depend on the one
      // before it.
      fs::remove(file);
    }
    const VeskRun run = user.run({"doctor"});
    // Whatever is wrong with this file is at most a warning, so the exit code is 0 in every case.
    EXPECT_EQ(run.code, 0) << run.out;
    std::string want = c.line;
    // Each expected line holds PATH once, standing for the file's real place, which is known only
    // after the user is made. A line without it would make replace throw.
    want.replace(want.find("PATH"), 4, file.string());
    EXPECT_EQ(check_line(run.out, "live agents"), want);
  }
  // With sync off a missing file is no fault: the hook reads it only while sync is on.
  const VeskUser off;
  // No "sync enable" here, so the sync state stays unset, which the check treats as not on.
  ASSERT_EQ(off.run({"worktree", "--agent", "brisk"}).code, 0);
  fs::remove(off.home() / ".claude" / "LIVE_AGENT_IDS.json");
  EXPECT_EQ(check_line(off.run({"doctor"}).out, "live agents"),
            "ok       live agents: " + (off.home() / ".claude" / "LIVE_AGENT_IDS.json").string() +
                " is not there (read only while sync is on)");
}

TEST(Doctor, AFreshGitLockIsNotStale) {
  const VeskUser user;
  make_healthy(user);
  // Written just now, so it is still listed, but as new: it may belong to a git that is running.
  // Without a stale lock the check stays ok.
  write_file(seed(user) / "worktrees" / "brisk" / "index.lock", "");
  const VeskRun run = user.run({"doctor"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(check_line(run.out, "git locks")->rfind("ok ", 0), 0u) << run.out;
}

TEST(Doctor, ListsEveryGitLockFileWithItsAgeAndWhetherItIsStale) {
  const VeskUser user;
  make_healthy(user);
  // One lock of each kind: in the agent's own worktree, on its branch, on its remote-tracking
  // branch, and in the seed's config, which all agents share.
  const fs::path brisk = seed(user) / "worktrees" / "brisk" / "HEAD.lock";
  const fs::path branch = seed(user) / "refs" / "heads" / "a-brisk.lock";
  const fs::path tracking = seed(user) / "refs" / "remotes" / "origin" / "a-brisk.lock";
  const fs::path shared = seed(user) / "config.lock";
  for (const fs::path& lock : {brisk, branch, tracking, shared}) {
    // Some of these directories, such as the one for remote-tracking branches, may not exist yet.
    fs::create_directories(lock.parent_path());
    write_file(lock, "left by a killed git");
    test::set_modified_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes{5});
  }
  // brisk's sync runs: the lock of its remote-tracking branch may be that sync's.
  auto syncing = platform::FileLock::try_acquire(user.data_home() / "locks" / "brisk.sync.lock");
  ASSERT_TRUE(syncing.ok() && syncing.value().has_value());

  const VeskRun run = user.run({"doctor"});
  const auto line = check_line(run.out, "git locks");
  ASSERT_TRUE(line.has_value()) << run.out;
  EXPECT_EQ(line->rfind("warning  git locks: git lock files: ", 0), 0u) << *line;
  // The tracking lock is left out here and tested below: it is just as old, but the held sync lock
  // makes it count as in use. The three stale ones are enough for a warning.
  for (const fs::path& lock : {brisk, branch, shared}) {
    EXPECT_NE(line->find(lock.string() + " (made 5 min ago, stale)"), std::string::npos) << *line;
  }
  EXPECT_NE(line->find(tracking.string() + " (made 5 min ago, in use by a running vesk command)"),
            std::string::npos)
      << *line;
  // Frees brisk's sync lock before the next command. While it is held, that sync could not take
  // it, and the tracking lock would still count as in use.
  syncing.value().reset();

  // The next command of the agent clears every lock of its scope, and the seed's own.
  ASSERT_EQ(user.run({"sync", "now", "--agent", "brisk"}).code, 0);
  for (const fs::path& lock : {brisk, branch, tracking, shared}) {
    EXPECT_FALSE(fs::exists(lock)) << lock;
  }
  // The doctor itself removes no git locks, so an empty list here is the work of the sync just
  // run.
  EXPECT_EQ(check_line(user.run({"doctor"}).out, "git locks"),
            "ok       git locks: no git lock files");
}

}  // namespace
}  // namespace vesk::test
