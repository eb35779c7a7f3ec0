// Tests of what `vesk status` shows: the sentence, the agent rows and the JSON object.
#include "cli/status_report.h"

#include <gtest/gtest.h>

#include "vesk/timestamp.h"

namespace vesk::cli {
namespace {

// Turns fixed sync settings and agent states into the text and JSON of a status report and
// compares the result with the exact output expected. Small builder functions make the settings
// and the busy agent, and tests copy or vary them. Each test passes NOW where a command would pass
// the clock, so ages and waits are plain differences from 05:10:00. Moving NOW therefore shifts
// nearly every expected age. Whole strings are compared, spacing included, so a change of wording
// or of column layout has to be made here as well.
const auto NOW = *parse_timestamp("2025-03-04T05:10:00Z");

// The base of the fixtures in which sync has been set up. It carries no failure, so by itself it
// must read as "Sync is on".
SyncSettings enabled() {
  SyncSettings settings;
  settings.state = SyncState::Enabled;
  settings.remote_url = "/srv/agents.git";
  return settings;
}

// The state stays Enabled: one failed push with a retry ahead is told as "on but failing", while
// SyncState::Failing is told as "Sync stopped". The failure lies five minutes before NOW; the
// caller picks the retry time.
SyncSettings failing_push(const char* retry) {
  SyncSettings settings = enabled();
  settings.consecutive_failures = 1;
  settings.last_failure_ts = "2025-03-04T05:05:00Z";
  // The text before the first colon is the kind, which the JSON test expects on its own. The words
  // "push rejected" have to come from the git output after it.
  settings.last_failure_reason =
      "nonzero: To /srv/agents.git\n ! [rejected]        a-brisk -> a-brisk (fetch first)\n"
      "error: failed to push some refs to '/srv/agents.git'\n";
  settings.next_retry_after_ts = retry;
  return settings;
}

TEST(StatusReport, TheSentenceSaysInPlainWordsWhatSyncIsDoing) {
  SyncSettings declined;
  declined.state = SyncState::Declined;
  SyncSettings later;
  later.state = SyncState::RemindLater;
  // Due two hours after NOW, hence "due again in 2 h". Without a reminder time, as in the settings
  // it is copied from, the choice counts as due already.
  SyncSettings later_until = later;
  later_until.remind_after_ts = "2025-03-04T07:10:00Z";
  // The Failing state makes this a stop: the sentence promises no next try and asks the user to
  // enable sync again.
  SyncSettings missing = enabled();
  missing.state = SyncState::Failing;
  missing.last_failure_reason = "remote-404";
  missing.last_failure_ts = "2025-03-04T05:07:00Z";
  SyncSettings timed_out = enabled();
  timed_out.consecutive_failures = 2;
  timed_out.last_failure_reason = "timeout";
  timed_out.last_failure_ts = "2025-03-04T03:10:00Z";
  // One minute before NOW, so there is no wait left to count down, and the sentence names the next
  // commit or prompt instead.
  timed_out.next_retry_after_ts = "2025-03-04T05:09:00Z";  // already passed
  // A push whose remote-tracking branch a killed git left locked: a lock, not a rejection.
  SyncSettings locked = failing_push("2025-03-04T05:11:00Z");
  // Only the reason is replaced; the failure time stays at 05:05. The text has the "!" mark and
  // the arrow of a rejected push too, so neither may decide the wording.
  locked.last_failure_reason =
      "nonzero: To /srv/agents.git\n ! 5ad1fed..8e40148  a-brisk -> origin/a-brisk  (unable to "
      "update local ref)\nerror: cannot lock ref 'refs/remotes/origin/a-brisk': Unable to create "
      "'/h/seed/refs/remotes/origin/a-brisk.lock': File exists.";

  struct Case {
    SyncSettings settings;
    // Kept beside the settings because the time of the last push is an input of its own to
    // sync_sentence.
    std::optional<std::string> last_synced;
    const char* sentence;
  };
  // The declined row and two of the failing rows pass a last sync time that their sentences leave
  // out. It is told only in the rows where sync is on without a failure: 05:07:00 gives 3 min and
  // 05:09:58 gives 2 s.
  const Case cases[] = {
      {SyncSettings{}, std::nullopt,
       "Sync is off; it has not been set up (vesk sync enable --remote URL)."},
      {declined, "2025-03-01T00:00:00Z", "Sync is off."},
      {later, std::nullopt,
       "Sync is still off: the choice you put off is due; \"vesk sync enable --remote URL\" "
       "turns it on, \"vesk sync disable\" keeps it off."},
      {later_until, std::nullopt,
       "Sync is off for now; the choice is put off, due again in 2 h (vesk sync enable --remote "
       "URL turns it on)."},
      {enabled(), std::nullopt, "Sync is on; nothing has been pushed yet."},
      {enabled(), "2025-03-04T05:07:00Z", "Sync is on; last synced 3 min ago."},
      {enabled(), "2025-03-04T05:09:58Z", "Sync is on; last synced 2 s ago."},
      {failing_push("2025-03-04T05:11:00Z"), "2025-03-04T04:00:00Z",
       "Sync is on but failing: push rejected 5 min ago; next try in 1 min."},
      {locked, std::nullopt,
       "Sync is on but failing: git lock file in the way 5 min ago; next try in 1 min."},
      {timed_out, std::nullopt,
       "Sync is on but failing: git timed out 2 h ago; next try with the next commit or prompt."},
      {missing, "2025-03-04T04:00:00Z",
       "Sync stopped: the remote repository was not found 3 min ago; turn it back on with vesk "
       "sync enable --remote URL."},
  };
  for (const Case& c : cases) {
    const std::string sentence = sync_sentence(c.settings, NOW, c.last_synced);
    EXPECT_EQ(sentence, c.sentence);
    // The kind is a stored code, and a reader of the sentence should get words in its place.
    EXPECT_EQ(sentence.find("nonzero"), std::string::npos);
  }
}

// Sets every part a row can show at once, so the widest cells and all the worktree notes appear
// together. The JSON test uses the same agent.
AgentStatus busy_agent() {
  AgentStatus agent;
  agent.id = "brisk";
  agent.branch = "";  // detached, mid-rebase
  // In order: short id, time, subject, full id. Rows print the short one, the JSON object gives
  // both.
  agent.last_commit = CommitSummary{"1a04ff7", "2025-03-04T05:07:00Z", "add notes",
                                    "1a04ff7d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9a8f"};
  agent.ahead = 2;
  agent.behind = 1;
  agent.uncommitted_files = 1;
  agent.kept_stash_entries = 1;
  agent.rebase_in_progress = true;
  return agent;
}

TEST(StatusReport, RowsShowEachAgentsCommitPositionAndWork) {
  // No last commit is set, which is why its COMMIT and AGE cells are dashes.
  AgentStatus fresh;
  fresh.id = "calm";
  fresh.branch = "a-calm";
  fresh.ahead = 0;
  fresh.behind = 0;
  AgentStatus unpushed = fresh;
  unpushed.id = "deft";
  unpushed.branch = "a-deft";
  // No value differs from zero: zero ahead and behind reads "up to date", no value reads "not
  // pushed".
  unpushed.ahead.reset();
  unpushed.behind.reset();
  // Each column is as wide as its widest cell plus two spaces: "2 ahead, 1 behind" has 17
  // characters, so ORIGIN is followed by 13 spaces. A row without a subject ends right after its
  // worktree cell, with no padding.
  EXPECT_EQ(format_agent_rows({busy_agent(), fresh, unpushed}, NOW),
            "AGENT  BRANCH      COMMIT   AGE        ORIGIN             WORKTREE"
            "                                                    SUBJECT\n"
            "brisk  (detached)  1a04ff7  3 min ago  2 ahead, 1 behind  "
            "1 uncommitted file, 1 kept stash entry, rebase in progress  add notes\n"
            "calm   a-calm      -        -          up to date         clean\n"
            "deft   a-deft      -        -          not pushed         clean\n");
  EXPECT_EQ(format_agent_rows({}, NOW), "No agents yet.\n");
}

TEST(StatusReport, TheJsonObjectIsVersionedAndSplitsTheFailure) {
  const auto json = status_json(failing_push("2025-03-04T05:11:00Z"), NOW, "2025-03-04T04:00:00Z",
                                {busy_agent()});
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // Compared as a list, so the order of the keys counts as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "sync", "settings_damage", "failure",
                                            "next_try_in_seconds", "last_synced", "agents",
                                            "remote_only_agents"}));
  // The key must be there with a null value: operator[] on a const JSON object may only be given a
  // key that exists.
  EXPECT_EQ(json["settings_damage"], nullptr);
  EXPECT_EQ(json["version"], 1);
  EXPECT_EQ(json["sync"]["state"], "enabled");
  EXPECT_EQ(json["sync"]["consecutive_failures"], 1);
  EXPECT_EQ(json["failure"]["kind"], "nonzero");
  EXPECT_EQ(json["failure"]["words"], "push rejected");
  EXPECT_FALSE(json["failure"].contains("detail"));  // the reason itself is in "sync"
  EXPECT_EQ(json["failure"]["at"], "2025-03-04T05:05:00Z");
  // From 05:10:00 to the retry at 05:11:00.
  EXPECT_EQ(json["next_try_in_seconds"], 60);
  EXPECT_EQ(json["last_synced"], "2025-03-04T04:00:00Z");
  // Stops the test here if the list is empty, since the lines below index its first element.
  ASSERT_EQ(json["agents"].size(), 1u);
  const auto& agent = json["agents"][0];
  EXPECT_EQ(agent["id"], "brisk");
  // A detached agent has null here, where the text row writes "(detached)".
  EXPECT_EQ(agent["branch"], nullptr);
  EXPECT_EQ(agent["last_commit"]["id"], "1a04ff7d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9a8f");
  EXPECT_EQ(agent["last_commit"]["short_id"], "1a04ff7");
  EXPECT_EQ(agent["last_commit"]["time"], "2025-03-04T05:07:00Z");
  EXPECT_EQ(agent["last_commit"]["subject"], "add notes");
  EXPECT_EQ(agent["ahead"], 2);
  EXPECT_EQ(agent["behind"], 1);
  EXPECT_EQ(agent["uncommitted_files"], 1);
  EXPECT_EQ(agent["kept_stash_entries"], 1);
  EXPECT_EQ(agent["rebase_in_progress"], true);

  // With nothing to tell, keys stay in place: single values become null and lists become empty
  // arrays, so a reader of the JSON needs no test for missing keys.
  const auto quiet = status_json(SyncSettings{}, NOW, std::nullopt, {});
  EXPECT_EQ(quiet["failure"], nullptr);
  EXPECT_EQ(quiet["next_try_in_seconds"], nullptr);
  EXPECT_EQ(quiet["last_synced"], nullptr);
  EXPECT_TRUE(quiet["agents"].is_array());
  EXPECT_TRUE(quiet["agents"].empty());
  EXPECT_EQ(quiet["remote_only_agents"], nlohmann::ordered_json::array());
}

TEST(StatusReport, WhatAPullLeftToActOnIsOneLineEachNamingTheAgent) {
  AgentStatus brisk;
  brisk.id = "brisk";
  brisk.sync_state.held_back = HeldBackPull{"2025-03-04T05:07:00Z", {"notes.md", "log.md"}};
  AgentStatus calm;
  calm.id = "calm";
  const std::string id = "1a04ff7d3c2b1a0f9e8d7c6b5a4f3e2d1c0b9a8f";
  // Each entry holds the file, the side that was kept, the other machine's name, the commit with
  // the version that lost, and the time.
  calm.sync_state.settles = {
      {"memory.xml", SettleSide::KeptHere, "", id, "2025-03-04T05:07:00Z"},
      {"plan.json", SettleSide::KeptThere, "laptop", id, "2025-03-04T05:07:00Z"}};
  AgentStatus quiet;
  quiet.id = "deft";
  // Lines follow the order of the agents, then of their settled files. The full commit id is cut
  // to seven characters, and an agent with nothing to act on adds no line.
  EXPECT_EQ(format_agent_notices({brisk, calm, quiet}, NOW),
            "brisk: pull held back 3 min ago: incoming changes touch uncommitted edits to "
            "notes.md, log.md; commit them and sync again\n"
            "calm: memory.xml settled 3 min ago: both machines changed it, this machine's version "
            "was kept; the other is in 1a04ff7 (\"git show 1a04ff7:memory.xml\" in the worktree "
            "shows it)\n"
            "calm: plan.json replaced 3 min ago by laptop's version; this machine's is in 1a04ff7 "
            "(\"vesk restore --agent calm plan.json --from 1a04ff7\" brings it back)\n");
  EXPECT_EQ(format_agent_notices({quiet}, NOW), "");

  // The last argument feeds "remote_only_agents"; the calls above leave it out and get an empty
  // array.
  const auto json = status_json(SyncSettings{}, NOW, std::nullopt, {brisk, calm, quiet}, {"eager"});
  EXPECT_EQ(json["agents"][0]["held_back"]["files"],
            (std::vector<std::string>{"notes.md", "log.md"}));
  EXPECT_EQ(json["agents"][1]["held_back"], nullptr);
  EXPECT_EQ(json["agents"][1]["settled"][0]["kept"], "this-machine");
  EXPECT_EQ(json["agents"][1]["settled"][0]["machine"], nullptr);
  EXPECT_EQ(json["agents"][1]["settled"][1]["kept"], "other-machine");
  EXPECT_EQ(json["agents"][1]["settled"][1]["machine"], "laptop");
  EXPECT_EQ(json["agents"][1]["settled"][1]["other_version"], id);
  EXPECT_EQ(json["remote_only_agents"], (std::vector<std::string>{"eager"}));
}

TEST(StatusReport, TheRemotesOtherAgentsAreNamedWithTheCommandThatBringsOneIn) {
  EXPECT_EQ(format_remote_only_agents({}), "");
  EXPECT_EQ(format_remote_only_agents({"calm"}),
            "The remote also has agent calm, not on this machine (\"vesk worktree --agent calm\" "
            "brings it in).\n");
  // With several agents the command names just the first, as an example, and the ending changes to
  // "brings one in".
  EXPECT_EQ(format_remote_only_agents({"calm", "deft"}),
            "The remote also has agents calm, deft, not on this machine (\"vesk worktree --agent "
            "calm\" brings one in).\n");
}

}  // namespace
}  // namespace vesk::cli
