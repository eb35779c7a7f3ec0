// End-to-end tests of `vesk status` and `vesk log`: two data homes syncing with one bare
// remote, then a push the remote rejects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/stand_in_program.h"
#include "support/test_support.h"
#include "support/vesk_user.h"

namespace vesk::test {
namespace {

using nlohmann::ordered_json;

// Runs status, log and sync through the command line and checks their sentences, their JSON and
// that the two agree. commit_file builds up an agent's history, which is also what makes vesk sync
// when a remote is set; reject_pushes then turns the remote against one branch, so the later runs
// have a failure to report. parse_json expects exit 0 and keeps the keys in printed order, which
// the tests of JSON shapes rely on; text that is not JSON gives a discarded value instead of a
// parse exception.
ordered_json parse_json(const VeskRun& run) {
  EXPECT_EQ(run.code, 0) << run.err;
  return ordered_json::parse(run.out, nullptr, false);
}

// The sentence about sync: the line after the one that names the data home.
std::string sentence_of(const std::string& text) {
  // For "Data home: X\nSync is on\n" this gives "Sync is on", without its line feed. Text with no
  // line feed at all is returned whole, because npos + 1 wraps to 0.
  const std::size_t start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// The message is also the file's content, so a new message is a change git can commit: "add notes"
// and then "more notes" make two commits of one file. It returns void because ASSERT needs that,
// and a failed ASSERT leaves only this helper, not the test that called it.
void commit_file(const VeskUser& user, const std::string& id, const std::string& file,
                 const std::string& message) {
  // Runs on every call, so opening an agent that already exists has to succeed as well.
  ASSERT_EQ(user.run({"worktree", "--agent", id}).code, 0);
  write_file(user.worktree(id) / file, message + "\n");
  const VeskRun commit = user.run({"commit", "--agent", id, "-m", message, file});
  ASSERT_EQ(commit.code, 0) << commit.err;
}

// The remote refuses every push of the agent's branch from now on: the branch is locked, as
// by a git on the remote that holds it (vesk runs none of a local remote's hooks).
void reject_pushes(const fs::path& remote, const std::string& id) {
  // git creates <ref>.lock before it changes a ref and gives up if the file is already there. For
  // brisk that is refs/heads/a-brisk.lock. Nothing removes it, so the refusal lasts for the rest
  // of the test.
  write_file(remote / "refs" / "heads" / ("a-" + id + ".lock"), "");
}

TEST(StatusCli, AnEmptyDataHomeSaysSyncIsOffAndWritesNothing) {
  const VeskUser user;
  const VeskRun status = user.run({"status"});
  EXPECT_EQ(status.code, 0) << status.err;
  // The whole output is compared, so an extra line or a changed blank line fails too.
  EXPECT_EQ(status.out,
            "Data home: " + user.data_home().string() +
                " (from ZEM_HOME, does not exist yet)\n"
                "Sync is off; it has not been set up (vesk sync enable --remote URL).\n\n"
                "No agents yet.\n");
  EXPECT_EQ(status.err, "");
  // Checked right after the plain status, so asking for the state must not itself create the
  // settings or the agents' directory.
  EXPECT_FALSE(fs::exists(user.data_home() / "settings.json"));
  EXPECT_FALSE(fs::exists(user.data_home() / "psyches"));

  const ordered_json json = parse_json(user.run({"status", "--json"}));
  EXPECT_EQ(json["version"], 1);
  // "unset" means that sync was never set up, which the text puts as "it has not been set up".
  EXPECT_EQ(json["sync"]["state"], "unset");
  EXPECT_TRUE(json["agents"].empty());
  EXPECT_EQ(user.run({"log", "--sync"}).out, "");
}

TEST(StatusCli, TwoDataHomesOnOneRemoteThenARejectedPush) {
  const VeskUser laptop;
  const VeskUser desk;
  // Both homes use the laptop's remote; the two agents committed next have different names, so
  // their branches do not meet.
  for (const VeskUser* user : {&laptop, &desk}) {
    ASSERT_EQ(user->run({"sync", "enable", "--remote", laptop.remote().string()}).code, 0);
  }
  commit_file(laptop, "brisk", "notes.md", "add notes");
  commit_file(desk, "calm", "plan.md", "add plan");

  const VeskRun synced = laptop.run({"status"});
  EXPECT_EQ(synced.code, 0) << synced.err;
  // rfind with position 0 can match only at the start, so this tests that the sentence begins with
  // these words.
  EXPECT_EQ(sentence_of(synced.out).rfind("Sync is on; last synced ", 0), 0u) << synced.out;
  EXPECT_NE(synced.out.find("up to date"), std::string::npos) << synced.out;
  EXPECT_NE(synced.out.find("add notes"), std::string::npos) << synced.out;

  const ordered_json desk_json = parse_json(desk.run({"status", "--json"}));
  // The laptop's brisk is on the same remote by now, but "agents" lists only what this data home
  // holds.
  ASSERT_EQ(desk_json["agents"].size(), 1u);
  EXPECT_EQ(desk_json["agents"][0]["id"], "calm");
  EXPECT_EQ(desk_json["agents"][0]["ahead"], 0);
  EXPECT_TRUE(desk_json["last_synced"].is_string());
  EXPECT_EQ(desk_json["failure"], nullptr);

  // The lock is set after the first push has gone through, so there is an earlier sync for
  // last_synced to keep. The commit that follows still has to exit 0: commit_file asserts it
  // although the push is refused.
  reject_pushes(laptop.remote(), "brisk");
  commit_file(laptop, "brisk", "notes.md", "more notes");

  const VeskRun failing = laptop.run({"status"});
  EXPECT_EQ(failing.code, 0) << failing.err;
  const std::string sentence = sentence_of(failing.out);
  EXPECT_EQ(sentence.rfind("Sync is on but failing: push rejected ", 0), 0u) << sentence;
  EXPECT_NE(sentence.find("; next try in "), std::string::npos) << sentence;
  // "nonzero" is the word for programs, found in the JSON and the sync log; the sentences for
  // people say "push rejected" instead.
  EXPECT_EQ(failing.out.find("nonzero"), std::string::npos) << failing.out;
  // "add notes" had reached the remote before the lock, so only "more notes" is waiting.
  EXPECT_NE(failing.out.find("1 ahead"), std::string::npos) << failing.out;

  const ordered_json json = parse_json(laptop.run({"status", "--json"}));
  EXPECT_EQ(json["version"], 1);
  EXPECT_EQ(json["sync"]["state"], "enabled");
  EXPECT_EQ(json["failure"]["kind"], "nonzero");
  EXPECT_NE(json["sync"]["last_failure_reason"].get<std::string>().find("[remote rejected]"),
            std::string::npos)
      << json.dump();
  EXPECT_GT(json["next_try_in_seconds"].get<int>(), 0);
  // After this first failure the wait is between 1 and 60 seconds; the lower bound also shows that
  // the next try has not fallen due yet.
  EXPECT_LE(json["next_try_in_seconds"].get<int>(), 60);
  // The failure does not wipe the time of the last sync that worked.
  EXPECT_TRUE(json["last_synced"].is_string());
  ASSERT_EQ(json["agents"].size(), 1u);
  EXPECT_EQ(json["agents"][0]["ahead"], 1);
  EXPECT_EQ(json["agents"][0]["last_commit"]["subject"], "more notes");

  const VeskRun sync_status = laptop.run({"sync", "status"});
  EXPECT_NE(sync_status.out.find("last failure: push rejected, "), std::string::npos)
      << sync_status.out;
  EXPECT_EQ(sync_status.out.find("nonzero"), std::string::npos) << sync_status.out;

  const VeskRun sync_log = laptop.run({"log", "--sync"});
  EXPECT_EQ(sync_log.code, 0);
  EXPECT_NE(sync_log.out.find(" brisk push ok\n"), std::string::npos) << sync_log.out;
  // The output ends in a line feed, so the search starts one character before it and finds the one
  // that ends the line before. For "a\nb\n" it starts at index 2, finds index 1 and gives "\nb\n".
  const std::string last = sync_log.out.substr(sync_log.out.rfind('\n', sync_log.out.size() - 2));
  // A refused push is logged in the remote's own words.
  EXPECT_NE(last.find(" brisk push nonzero remote: error: cannot lock ref 'refs/heads/a-brisk'"),
            std::string::npos)
      << sync_log.out;
  // -n 1 keeps the newest entry, which is the last line; substr(1) drops the leading line feed
  // that `last` still carries.
  EXPECT_EQ(laptop.run({"log", "--sync", "-n", "1"}).out, last.substr(1));
}

TEST(StatusCli, TheSyncLogTellsAFirstPushFromAFailure) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  commit_file(user, "brisk", "notes.md", "add notes");

  // The remote had no branch yet: the pull says so in its own word, with no detail.
  const VeskRun log = user.run({"log", "--sync"});
  EXPECT_EQ(log.code, 0) << log.err;
  EXPECT_NE(log.out.find(" brisk pull no-remote-branch\n"), std::string::npos) << log.out;
  EXPECT_EQ(log.out.find("nonzero"), std::string::npos) << log.out;
  EXPECT_NE(log.out.find(" brisk push ok\n"), std::string::npos) << log.out;

  const ordered_json json = parse_json(user.run({"log", "--sync", "--json"}));
  // One commit makes two entries, the pull first and then the push, so the log runs from oldest to
  // newest.
  ASSERT_EQ(json["entries"].size(), 2u) << json.dump();
  EXPECT_EQ(json["entries"][0]["step"], "pull");
  EXPECT_EQ(json["entries"][0]["outcome"], "no-remote-branch");
  EXPECT_EQ(json["entries"][1]["outcome"], "ok");
  for (const auto& entry : json["entries"]) EXPECT_EQ(entry["detail"], nullptr) << entry.dump();
  EXPECT_EQ(parse_json(user.run({"status", "--json"}))["failure"], nullptr);

  // Everything is on the remote already: the sync says that nothing went either way.
  const VeskRun again = user.run({"sync", "now"});
  EXPECT_EQ(again.code, 0) << again.err;
  // The commit above has already pushed, so this sync has nothing to move and must say so rather
  // than report a push.
  EXPECT_EQ(again.out, "brisk: nothing to pull, nothing to push\nsynced 1 agent\n");
}

// A JSON value's shape: its type, and for an object its keys (in order) with their shapes.
std::string shape(const ordered_json& value) {
  // An object with a number under "a" and an empty array under "b" gives "{a:number,b:[],}". Keys
  // are written in the order they are printed, so two objects with the same keys in another order
  // have different shapes.
  if (value.is_object()) {
    std::string text = "{";
    for (const auto& [key, member] : value.items()) text += key + ":" + shape(member) + ",";
    return text + "}";
  }
  // The first element stands for the whole array, and an empty array has a mark of its own because
  // it has no element to describe.
  if (value.is_array()) return value.empty() ? "[]" : "[" + shape(value.front()) + "]";
  return value.type_name();
}

TEST(StatusCli, JsonShapesAgreeAcrossStatusSyncStatusAndLog) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  commit_file(user, "brisk", "notes.md", "add notes");
  commit_file(user, "brisk", "notes.md", "more notes");
  ASSERT_EQ(user.run({"worktree", "--agent", "calm"}).code, 0);  // no commit of its own

  // The four reports are taken one after another with no commit or sync between them, so their
  // values can be compared and not only their shapes.
  const ordered_json status = parse_json(user.run({"status", "--json"}));
  const ordered_json sync = parse_json(user.run({"sync", "status", "--json"}));
  const ordered_json log = parse_json(user.run({"log", "--agent", "brisk", "--json"}));
  const ordered_json sync_log = parse_json(user.run({"log", "--sync", "--json"}));
  for (const ordered_json* json : {&status, &sync, &log, &sync_log}) {
    EXPECT_TRUE((*json)["version"].is_number_integer()) << json->dump();
  }

  // `sync status` is `status` without its agents (here, or only on the remote): the same keys
  // in the same order, each of the same shape and value but the version.
  std::vector<std::string> status_keys;
  // Keys are gathered into a vector and not a set, so the comparison below covers their order as
  // well.
  for (const auto& [key, value] : status.items()) {
    if (key != "agents" && key != "remote_only_agents") status_keys.push_back(key);
  }
  std::vector<std::string> sync_keys;
  for (const auto& [key, value] : sync.items()) sync_keys.push_back(key);
  EXPECT_EQ(sync_keys, status_keys);
  for (const char* key : {"data_home", "sync", "failure", "last_synced"}) {
    EXPECT_EQ(shape(sync[key]), shape(status[key])) << key;
    EXPECT_EQ(sync[key], status[key]) << key;
  }
  EXPECT_EQ(shape(sync["sync"]), shape(status["sync"]));

  // An agent's last commit has the keys of a commit of `log`, with the same values.
  ASSERT_EQ(status["agents"].size(), 2u);
  const ordered_json& brisk = status["agents"][0];
  // Stops here if the first agent is another one, since the checks below compare it with brisk's
  // log.
  ASSERT_EQ(brisk["id"], "brisk");
  EXPECT_EQ(brisk["worktree"], user.worktree("brisk").string());
  ASSERT_TRUE(brisk["last_commit"].is_object());
  // log lists the newest commit first, so this is the one that status shows as the last commit.
  const ordered_json& newest = log["commits"][0];
  // Walks the keys of status and looks each one up in the log's commit; the log may therefore have
  // keys that status leaves out, but not the other way round.
  for (const auto& [key, value] : brisk["last_commit"].items()) {
    ASSERT_TRUE(newest.contains(key)) << key;
    EXPECT_EQ(shape(newest[key]), shape(value)) << key;
    EXPECT_EQ(newest[key], value) << key;
  }
  EXPECT_EQ(log["agent"], brisk["id"]);
  // An agent with no commit of its own has none to show, not the seed commit.
  EXPECT_EQ(status["agents"][1]["id"], "calm");
  EXPECT_EQ(status["agents"][1]["last_commit"], nullptr);
  EXPECT_NE(user.run({"status"}).out.find("(no commits yet)"), std::string::npos);

  // Every sync log entry has the same keys; a missing detail is null, never "".
  ASSERT_FALSE(sync_log["entries"].empty());
  for (const ordered_json& entry : sync_log["entries"]) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) {
      keys.push_back(key);
      if (key == "detail") {
        EXPECT_TRUE(value.is_null() || (value.is_string() && !value.get<std::string>().empty()));
      } else {
        EXPECT_TRUE(value.is_string()) << key;
      }
    }
    // The extra parentheses keep the commas between the braces from being read as separators of
    // the macro's arguments.
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "agent", "step", "outcome", "detail"}));
  }
}

TEST(StatusCli, AgentLogShowsPayloadCommitsWithTheirStampFilteredByMachine) {
  const VeskUser user;
  commit_file(user, "brisk", "notes.md", "add notes");
  commit_file(user, "brisk", "notes.md", "more notes");

  const VeskRun log = user.run({"log", "--agent", "brisk"});
  EXPECT_EQ(log.code, 0) << log.err;
  // A smaller offset means nearer the top, so the newer commit comes first, each with its machine
  // on the line below the subject.
  EXPECT_LT(log.out.find("more notes\n    Machine: "), log.out.find("add notes\n    Machine: "))
      << log.out;
  // The seed's own first commit is part of every agent's history but is not the agent's work, so
  // the log leaves it out.
  EXPECT_EQ(log.out.find("init: tracked seed"), std::string::npos) << log.out;

  const ordered_json json = parse_json(user.run({"log", "--agent", "brisk", "--json", "-n", "1"}));
  EXPECT_EQ(json["version"], 1);
  ASSERT_EQ(json["commits"].size(), 1u);
  EXPECT_EQ(json["commits"][0]["subject"], "more notes");
  // Machine and project depend on where the test runs, so they are read from the output and handed
  // back as filters. Both commits were made in the same place, so both must match.
  const std::string machine = json["commits"][0]["trailers"]["Machine"];
  const std::string project = json["commits"][0]["trailers"]["Project"];

  EXPECT_EQ(parse_json(user.run({"log", "--agent", "brisk", "--json", "--machine", machine,
                                 "--project", project}))["commits"]
                .size(),
            2u);
  EXPECT_EQ(user.run({"log", "--agent", "brisk", "--machine", machine + "-other"}).out, "");

  const VeskRun missing = user.run({"log", "--agent", "nobody"});
  // A well-formed name that does not exist is a failure of the command, exit 1; a malformed one,
  // as in the next test, is a usage error, exit 2.
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.rfind("vesk: no agent \"nobody\" in data home ", 0), 0u) << missing.err;
}

TEST(StatusCli, LogUsageErrorsExitTwo) {
  const VeskUser user;
  // One mistake each: nothing to show, two sources at once, a filter that --sync does not take, an
  // id with a space, a count of zero and an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {"log"},
      {"log", "--sync", "--agent", "brisk"},
      {"log", "--sync", "--machine", "laptop"},
      {"log", "--agent", "bad id"},
      {"log", "--sync", "-n", "0"},
      {"status", "--bogus"},
  };
  for (const auto& args : cases) {
    const VeskRun run = user.run(args);
    EXPECT_EQ(run.code, 2) << args.back();
    // A usage error leaves stdout empty, so a program reading it does not take the message for
    // data.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("vesk: ", 0), 0u) << run.err;
  }
  for (const char* command : {"status", "log"}) {
    const VeskRun help = user.run({command, "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage"), std::string::npos);
  }
}

}  // namespace
}  // namespace vesk::test
