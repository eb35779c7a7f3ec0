// Tests of the sync of many agents in one run, against real bare remotes: two machines of one
// user, each a data home of its own.
#include "vesk/sync_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/sync/sync_failure.h"
#include "support/fault_server.h"
#include "support/sync_machine.h"
#include "support/sync_repos.h"
#include "support/test_support.h"
#include "vesk/agent_lock.h"
#include "vesk/data_home.h"
#include "vesk/sync_pull_push.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Machine = test::SyncMachine;
using test::contains_line;
using test::git_ok;

// Syncs several agents in one sync_agents run and checks that the run shares its contact with the
// remote while each agent gets an outcome of its own. A test sets up a remote and one or two
// machines, commits on them, runs sync_on and compares the report with the branch tips that plain
// git reads. Where the number of contacts matters, it is counted by a recording git or by the
// connections to a server that hangs.
const std::vector<std::string> AGENTS = {"brisk", "calm", "deft", "eve"};

// Commits the file in the agent's worktree with plain git: a commit that no sync follows.
void commit_quietly(const Machine& machine, const std::string& id, const std::string& file,
                    const std::string& contents) {
  test::commit_file(machine.worktree(id), file, contents, "write " + file);
}

ManySyncReport sync_on(const Machine& machine, const std::vector<std::string>& ids,
                       bool push = true, BusyAgents busy = BusyAgents::Wait) {
  // The guard has to live until sync_agents returns: it makes this machine's data home the one in
  // use, and the two machines of a test share one process.
  const auto on = machine.use();
  return sync_agents({ids, push, busy});
}

// Returns a reference into the report, so the report has to be a named object that outlives it. An
// id that is missing, even from an empty report, fails the test and yields the static empty
// result, which keeps the caller's next checks from reading a dead object.
const AgentSyncResult& result_of(const ManySyncReport& report, const std::string& id) {
  static const AgentSyncResult none;
  for (const AgentSyncResult& result : report.agents) {
    if (result.agent_id == id) return result;
  }
  ADD_FAILURE() << "no result for " << id;
  return none;
}

// Counts the calls in which the subcommand stands between two spaces, as fetch does in "-C dir
// fetch origin". The spaces keep it from matching inside a longer word; a call that begins or ends
// with the subcommand is not counted.
std::size_t calls_of(const std::vector<std::string>& calls, const std::string& subcommand) {
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
    return call.find(" " + subcommand + " ") != std::string::npos;
  }));
}

std::string remote_tip(const test::SyncRemote& remote, const std::string& id) {
  return git_ok(remote.path, {"rev-parse", agent_branch(id)});
}

std::string local_tip(const Machine& machine, const std::string& id) {
  return git_ok(machine.worktree(id), {"rev-parse", "HEAD"});
}

// Three desktop runs follow each other, and each starts from what the one before left, so the
// steps cannot be reordered.
TEST(SyncAgents, ManyAgentsSyncInOneFetchAndOnePushEachWithItsOwnOutcome) {
  const test::SyncRemote remote;
  const Machine laptop(remote);
  const Machine desktop(remote);
  for (const std::string id : {"brisk", "calm", "deft"}) {
    // Two commits for each agent are the 2 that pulled_commits has to show on the desktop. eve
    // gets none, so the remote does not have its branch yet.
    laptop.commit("notes.md", id + " from the laptop\n", id);
    laptop.commit("state.json", "{\"from\": \"the laptop\"}\n", id);
  }
  for (const std::string& id : AGENTS) (void)desktop.worktree(id);

  // The desktop's first run brings the laptop's agents in and puts its new one on the remote.
  const ManySyncReport first = sync_on(desktop, AGENTS);
  for (const std::string id : {"brisk", "calm", "deft"}) {
    const SyncReport& report = result_of(first, id).report;
    EXPECT_EQ(report.pull.result, PullResult::Pulled) << id;
    EXPECT_EQ(report.pull.pulled_commits, 2u) << id;
    EXPECT_TRUE(report.ok() && report.remote_had_tip) << id;
    EXPECT_EQ(local_tip(desktop, id), remote_tip(remote, id)) << id;
  }
  // A branch the remote lacks is no failure: the pull has nothing to bring, and the push of the
  // same run creates it.
  EXPECT_EQ(result_of(first, "eve").report.pull.result, PullResult::RemoteLacksBranch);
  EXPECT_TRUE(result_of(first, "eve").report.pushed());
  EXPECT_EQ(remote_tip(remote, "eve"), local_tip(desktop, "eve"));
  // The list is what the remote held when it was asked, before the push, so eve is absent although
  // this run puts it there.
  EXPECT_EQ(first.remote_agents, (std::vector<std::string>{"brisk", "calm", "deft"}));

  // Both machines go on: brisk's state.json on both (settled for the desktop), an uncommitted
  // edit where calm's notes change, deft's and eve's own files.
  laptop.commit("state.json", "{\"from\": \"the laptop, again\"}\n", "brisk");
  laptop.commit("notes.md", "calm from the laptop, again\n", "calm");
  laptop.commit("notes.md", "deft from the laptop, again\n", "deft");
  // The laptop's version is already on the remote, so this run has to merge two edits of one file.
  // deft's two sides change different files and merge without a conflict.
  commit_quietly(desktop, "brisk", "state.json", "{\"from\": \"the desktop\"}\n");
  test::write_file(desktop.worktree("calm") / "notes.md", "calm's edit, not committed\n");
  commit_quietly(desktop, "deft", "desk.md", "deft on the desktop\n");
  commit_quietly(desktop, "eve", "desk.md", "eve on the desktop\n");
  const std::string calm_on_remote = remote_tip(remote, "calm");

  // Recording starts only now, so the setup's git calls are not counted, and the calls are copied
  // right after the run because the checks below run git themselves.
  const test::RecordingGit git(test::RecordingGit::Then::RunRealGit);
  const ManySyncReport second = sync_on(desktop, AGENTS);
  const std::vector<std::string> calls = git.calls();
  // The remote was asked once, fetched from once and pushed to once for all four.
  EXPECT_EQ(calls_of(calls, "ls-remote"), 1u);
  EXPECT_EQ(calls_of(calls, "fetch"), 1u);
  EXPECT_EQ(calls_of(calls, "push"), 1u);

  const SyncReport& brisk = result_of(second, "brisk").report;
  EXPECT_EQ(brisk.pull.result, PullResult::Pulled);
  ASSERT_EQ(brisk.pull.settled.size(), 1u);
  EXPECT_EQ(brisk.pull.settled[0].path, "state.json");
  EXPECT_TRUE(brisk.pushed() && !brisk.remote_had_tip);
  // The desktop's side of state.json won and reached the remote. git_ok gives the text without its
  // last newline.
  EXPECT_EQ(git_ok(remote.path, {"show", "a-brisk:state.json"}), "{\"from\": \"the desktop\"}");

  // One agent held back stops nobody else, and is not pushed.
  const SyncReport& calm = result_of(second, "calm").report;
  EXPECT_EQ(calm.pull.result, PullResult::LocalChanges);
  EXPECT_EQ(calm.pull.local_changes, std::vector<std::string>{"notes.md"});
  EXPECT_FALSE(calm.push_attempted);
  EXPECT_EQ(remote_tip(remote, "calm"), calm_on_remote);
  EXPECT_EQ(test::read_file(desktop.worktree("calm") / "notes.md"), "calm's edit, not committed\n");

  const SyncReport& deft = result_of(second, "deft").report;
  EXPECT_EQ(deft.pull.result, PullResult::Pulled);
  EXPECT_TRUE(deft.pushed());
  EXPECT_EQ(git_ok(remote.path, {"show", "a-deft:notes.md"}), "deft from the laptop, again");
  EXPECT_EQ(git_ok(remote.path, {"show", "a-deft:desk.md"}), "deft on the desktop");

  const SyncReport& eve = result_of(second, "eve").report;
  // The remote still has eve's tip from the first run, so there is nothing to pull and only the
  // desktop's new commit goes out.
  EXPECT_EQ(eve.pull.result, PullResult::UpToDate);
  EXPECT_TRUE(eve.pushed());
  for (const std::string id : {"brisk", "deft", "eve"}) {
    EXPECT_EQ(remote_tip(remote, id), local_tip(desktop, id)) << id;
    EXPECT_EQ(result_of(second, id).report.tip, local_tip(desktop, id)) << id;
  }
  EXPECT_EQ(desktop.settings().consecutive_failures, 0u);
  // Each agent's lines in the log are its own.
  const std::string log = desktop.sync_log();
  EXPECT_NE(log.find(" brisk pull settled state.json "), std::string::npos) << log;
  EXPECT_NE(log.find(" calm pull local-changes notes.md"), std::string::npos) << log;
  EXPECT_NE(log.find(" deft push ok"), std::string::npos) << log;
  // The first and the last hit are the same place, so calm has at most one push line over both
  // runs.
  EXPECT_EQ(log.find(" calm push "), log.rfind(" calm push ")) << log;

  // Nothing left to do: the remote is asked once, and neither fetched from nor pushed to.
  const test::RecordingGit idle(test::RecordingGit::Then::RunRealGit);
  const ManySyncReport third = sync_on(desktop, {"brisk", "deft", "eve"});
  for (const std::string id : {"brisk", "deft", "eve"}) {
    EXPECT_EQ(result_of(third, id).report.pull.result, PullResult::UpToDate) << id;
    EXPECT_TRUE(result_of(third, id).report.ok() && result_of(third, id).report.remote_had_tip);
  }
  EXPECT_EQ(calls_of(idle.calls(), "ls-remote"), 1u);
  EXPECT_EQ(calls_of(idle.calls(), "fetch"), 0u);
  EXPECT_EQ(calls_of(idle.calls(), "push"), 0u);
}

TEST(SyncAgents, ABranchTheRemoteRefusesFailsAloneInTheWordsOfItsOwnPush) {
  const test::SyncRemote remote;
  const Machine laptop(remote);
  for (const std::string id : {"brisk", "calm", "deft"}) laptop.commit("notes.md", id + "\n", id);
  // The first commits are already on the remote. These are the ones the run has to push, so the
  // refusal meets an update of an existing branch.
  for (const std::string id : {"brisk", "calm", "deft"}) {
    commit_quietly(laptop, id, "more.md", "more of " + id + "\n");
  }
  // The remote cannot write calm's branch: a lock file of its own is in the way.
  test::write_file(remote.path / "refs" / "heads" / "a-calm.lock", "");

  const ManySyncReport report = sync_on(laptop, {"brisk", "calm", "deft"});
  for (const std::string id : {"brisk", "deft"}) {
    EXPECT_TRUE(result_of(report, id).report.ok()) << id;
    EXPECT_EQ(remote_tip(remote, id), local_tip(laptop, id)) << id;
  }
  const SyncReport& calm = result_of(report, "calm").report;
  EXPECT_TRUE(calm.pull.ok());
  ASSERT_TRUE(calm.push_error.has_value());
  EXPECT_NE(remote_tip(remote, "calm"), local_tip(laptop, "calm"));
  // One push, one failure in the books.
  EXPECT_EQ(laptop.settings().consecutive_failures, 1u);

  // calm's push on its own meets the same refusal, and tells it in the same words.
  const auto on = laptop.use();
  auto lock = AgentLock::acquire(test::agent_id("calm"));
  // sync_push is called here without sync_agents around it, so the test holds calm's lock itself.
  // ok() tells that the try worked, has_value() that the lock was got.
  ASSERT_TRUE(lock.ok() && lock.value().has_value());
  const GitOutcome alone = sync_push("a-calm", laptop.worktree("calm"));
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(stored_reason(sync_failure(*calm.push_error)),
            stored_reason(sync_failure(alone.error())));
  EXPECT_EQ(failure_words(*calm.push_error), failure_words(alone.error()));
  EXPECT_TRUE(is_rejected_push(sync_failure(*calm.push_error)));
}

TEST(SyncAgents, ARemoteThatNeverAnswersIsAskedOnceForAllAgents) {
  const test::FaultServer hanging(test::FaultServer::Behaviour::Hang);
  if (!hanging.listening()) GTEST_SKIP() << "the fault server listens on POSIX only";
  const test::SyncRemote remote;
  const Machine machine(remote);
  for (const std::string& id : AGENTS) machine.commit("notes.md", id + "\n", id);
  {
    const auto on = machine.use();
    ASSERT_TRUE(update_sync_settings([&](SyncSettings& settings) {
                  settings.remote_url = hanging.url();
                }).ok());
    // The address stands in two places, the sync settings and the seed's origin, and both have to
    // lead to the hanging server.
    git_ok(seed_dir(), {"remote", "set-url", "origin", hanging.url()});
  }

  const ManySyncReport report = sync_on(machine, AGENTS);
  // One question, one silence: nobody asks again, and nothing is pushed after it.
  EXPECT_EQ(hanging.connections(), 1);
  for (const std::string& id : AGENTS) {
    const SyncReport& synced = result_of(report, id).report;
    EXPECT_EQ(synced.pull.result, PullResult::Failed) << id;
    EXPECT_EQ(synced.pull.failed_step, PullStep::Fetch) << id;
    ASSERT_TRUE(synced.pull.error.has_value()) << id;
    EXPECT_TRUE(found_no_answer(sync_failure(*synced.pull.error))) << id;
    EXPECT_FALSE(synced.push_attempted) << id;
  }
  // No value at all, not an empty list: an unanswered question says nothing about which agents the
  // remote has.
  EXPECT_FALSE(report.remote_agents.has_value());
  // Four agents failed, but it was one run, so the books count one failure.
  EXPECT_EQ(machine.settings().consecutive_failures, 1u);
  EXPECT_EQ(machine.settings().state, SyncState::Enabled);
}

TEST(SyncAgents, APullOnlyRunSkipsABusyAgentAndPushesNothing) {
  const test::SyncRemote remote;
  const Machine laptop(remote);
  const Machine desktop(remote);
  for (const std::string id : {"brisk", "calm"}) laptop.commit("notes.md", id + "\n", id);
  for (const std::string id : {"brisk", "calm"}) (void)desktop.worktree(id);
  // Gives calm something to push, without which the missing push would prove nothing.
  commit_quietly(desktop, "calm", "desk.md", "calm on the desktop\n");
  const std::string calm_on_remote = remote_tip(remote, "calm");

  // Another command of brisk's holds its sync lock meanwhile (a thread holds it as a process).
  std::atomic<bool> tried{false};
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  std::thread holder([&] {
    const auto on = desktop.use();
    auto lock = AgentSyncLock::acquire(test::agent_id("brisk"));
    // held is written before tried, so the main thread reads its final value once tried is true.
    // tried is set even when the lock was not got; otherwise the main thread would wait for ever.
    held = lock.ok() && lock.value().has_value();
    tried = true;
    while (!done) std::this_thread::yield();
  });
  while (!tried) std::this_thread::yield();
  // An ASSERT would leave the test here with the holder still running, and destroying a thread
  // that was not joined ends the process.
  EXPECT_TRUE(held);
  const ManySyncReport report = sync_on(desktop, {"brisk", "calm"}, false, BusyAgents::Skip);
  done = true;
  holder.join();

  EXPECT_EQ(result_of(report, "brisk").report.pull.result, PullResult::Busy);
  EXPECT_FALSE(fs::exists(desktop.worktree("brisk") / "notes.md"));
  const SyncReport& calm = result_of(report, "calm").report;
  EXPECT_EQ(calm.pull.result, PullResult::Pulled);
  EXPECT_FALSE(calm.push_attempted);
  EXPECT_EQ(test::read_file(desktop.worktree("calm") / "notes.md"), "calm\n");
  EXPECT_EQ(remote_tip(remote, "calm"), calm_on_remote);
  EXPECT_EQ(desktop.sync_log().find(" push "), std::string::npos) << desktop.sync_log();
}

}  // namespace
}  // namespace vesk
