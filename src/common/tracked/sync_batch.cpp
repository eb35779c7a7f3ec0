// One sync of many agents: one listing, one fetch and one push for all of them, each agent's
// own steps shared with the pull of one agent (pull_steps.h).
//
// Every remote-tracking branch the fetch writes belongs to an agent whose sync lock this run
// holds, so no other sync of that agent (a commit's own, which waits for the lock) fetches into
// the same ref meanwhile, and no command clears that ref's git lock as a dead one: fetches of
// one remote-tracking branch never run side by side.
#include "vesk/sync_batch.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "common/sync/pull_steps.h"
#include "common/sync/push_porcelain.h"
#include "common/sync/remote_agents.h"
#include "common/sync/remote_git.h"
#include "common/sync/sync_bookkeeping.h"
#include "common/sync/sync_failure.h"
#include "common/sync/sync_log.h"
#include "platform/file_io.h"
#include "vesk/agent_lock.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/sync.h"
#include "vesk/sync_limits.h"
#include "vesk/sync_settings.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// One part of a run holds this many agents' sync locks at most (each an open file) ...
constexpr std::size_t MAX_PART_AGENTS = 256;
// ... and names this many characters of refspecs at most: one command line of the fetch, well
// inside the 32767 characters a command line holds on Windows.
constexpr std::size_t MAX_PART_REFSPEC_TEXT = 24000;

constexpr std::string_view NO_SUCH_REF = "couldn't find remote ref ";

// An agent of the run, from its locks to its push.
struct Member {
  Member(AgentSyncResult& of, AgentId id)
      : result(&of), agent(std::move(id)), branch(agent_branch(agent.text())) {}

  AgentSyncResult* result;
  AgentId agent;
  std::string branch;
  fs::path worktree;
  std::optional<AgentSyncLock> sync_lock;
  bool in_play = false;  // its locks were had and its worktree is ready
  bool decided = false;  // its pull's outcome is known before its own steps (no branch, no fetch)

  PullReport& pull() const { return result->report.pull; }
};

// What the run learnt from the remote, kept from one part to the next.
struct RunState {
  std::string url;
  fs::path seed;
  bool listed = false;  // the listing was asked for
  std::optional<GitError> listing_error;
  std::map<std::string, std::string> remote_tips;  // agent id -> commit
  // The remote gave a step no answer: nothing more is asked of it in this run.
  std::optional<GitError> no_answer;
  bool origin_wired = false;
};

// The agent's lock for an update, taken afresh: the run holds only its sync lock meanwhile.
class FreshLock final : public UpdateLock {
 public:
  explicit FreshLock(AgentId agent) : agent_(std::move(agent)) {}
  bool take() override {
    auto taken = AgentLock::acquire(agent_);
    if (!taken.ok() || !taken.value().has_value()) return false;
    lock_ = std::move(taken).value();
    return true;
  }
  void let_go() override { lock_.reset(); }

 private:
  AgentId agent_;
  std::optional<AgentLock> lock_;
};

// The tips of the seed's agent branches and their remote-tracking branches, by ref name.
std::map<std::string, std::string> seed_tips(const fs::path& seed) {
  std::map<std::string, std::string> tips;
  const auto listed = run_git(seed,
                              {"for-each-ref", "--format=%(objectname) %(refname)",
                               "refs/heads/a-*", "refs/remotes/origin/a-*"},
                              {.limit = SYNC_QUICK_TIMEOUT});
  if (!listed.ok()) return tips;
  for (std::string_view line : split_text(listed.value(), '\n')) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    tips[std::string(line.substr(blank + 1))] = std::string(line.substr(0, blank));
  }
  return tips;
}

std::string tip_of(const std::map<std::string, std::string>& tips, const std::string& ref) {
  const auto found = tips.find(ref);
  return found == tips.end() ? std::string() : found->second;
}

// Whether the agent's worktree has its branch checked out, read from the seed's entry for it
// (no git): what lets a branch equal to its remote be passed without asking git.
bool checks_out_branch(const fs::path& seed, const std::string& agent_id,
                       const std::string& branch) {
  const auto head =
      platform::read_whole_file(seed / "worktrees" / path_from_text(agent_id) / "HEAD");
  return head.ok() && trim_white_space(head.value()) == "ref: refs/heads/" + branch;
}

// The branch a fetch's "couldn't find remote ref refs/heads/<branch>" names, if any.
std::optional<std::string> missing_branch(const GitError& error) {
  const std::string& text = error.stderr_text;
  const std::size_t at = text.find(NO_SUCH_REF);
  if (at == std::string::npos) return std::nullopt;
  std::string_view ref = std::string_view(text).substr(at + NO_SUCH_REF.size());
  ref = ref.substr(0, ref.find_first_of(" \t\r\n"));
  if (!ref.starts_with("refs/heads/")) return std::nullopt;
  return std::string(ref.substr(11));
}

// How the fetch of a branch the remote lacks ends for a pull of that branch alone.
GitError lacking(const std::string& branch) {
  return GitError::non_zero("fatal: " + std::string(NO_SUCH_REF) + "refs/heads/" + branch + "\n");
}

// `damaged`, less the agent itself: the others whose damage may be why git failed it.
std::vector<DamagedAgent> others_of(const std::vector<DamagedAgent>& damaged,
                                    const AgentId& agent) {
  std::vector<DamagedAgent> others;
  for (const DamagedAgent& found : damaged) {
    if (found.id != agent.text()) others.push_back(found);
  }
  return others;
}

// The remote step failed for these members: each pull failed at its fetch, with the others
// whose damage may be the cause looked for once.
void fail_fetch(const std::vector<Member*>& members, const GitError& error) {
  const std::vector<DamagedAgent> damaged = damage_elsewhere("", error);
  for (Member* member : members) {
    member->pull() = failed_pull(std::move(member->pull()), PullStep::Fetch, error);
    member->pull().damaged_agents = others_of(damaged, member->agent);
    member->decided = true;
  }
}

// The agent's locks and worktree, and what killed commands left cleared; or why not.
void take_part(Member& member, BusyAgents busy) {
  const auto wait = busy == BusyAgents::Wait ? std::chrono::milliseconds(AGENT_LOCK_WAIT)
                                             : std::chrono::milliseconds{0};
  AgentSyncResult& result = *member.result;
  auto sync_lock = AgentSyncLock::acquire(member.agent, wait);
  if (!sync_lock.ok()) {
    result.error = TrackedError::io(sync_lock.error());
    return;
  }
  if (!sync_lock.value().has_value()) {
    result.report.pull.result = PullResult::Busy;
    return;
  }
  auto lock = AgentLock::acquire(member.agent, wait);
  if (!lock.ok()) {
    result.error = TrackedError::io(lock.error());
    return;
  }
  if (!lock.value().has_value()) {
    if (busy == BusyAgents::Wait) {
      result.error = TrackedError::agent_busy(member.agent.text());
    } else {
      result.report.pull.result = PullResult::Busy;
    }
    return;
  }
  auto worktree = ensure_unwired_worktree(*lock.value());
  if (!worktree.ok()) {
    result.error = std::move(worktree).error();
    return;
  }
  member.worktree = std::move(worktree).value();
  result.report.pull = prepare_pull(member.branch, member.worktree);
  member.sync_lock = std::move(sync_lock).value();
  member.in_play = true;
}

// The listing, once per run: which agent branches the remote has, and where.
void list_remote(RunState& run) {
  if (run.listed) return;
  run.listed = true;
  auto tips = ask_remote_agent_tips(run.url, SYNC_STEP_TIMEOUT);
  if (!tips.ok()) {
    run.listing_error = std::move(tips).error();
    if (found_no_answer(sync_failure(*run.listing_error))) run.no_answer = run.listing_error;
    return;
  }
  for (RemoteAgentTip& tip : tips.value()) run.remote_tips[tip.id] = std::move(tip.commit);
}

// One fetch of every branch that moved on the remote; a branch gone from it since the listing
// is one the remote lacks, and the others are fetched again.
void fetch_moved(std::vector<Member*> moved, RunState& run) {
  while (!moved.empty()) {
    std::vector<std::string> branches;
    for (const Member* member : moved) branches.push_back(member->branch);
    auto fetched =
        run_remote_git(run.seed, run.url, {RemoteRequest::Verb::FetchBranches, "", branches},
                       sync_batch_limit(branches.size()));
    if (fetched.ok()) return;
    const GitError error = std::move(fetched).error();
    if (const auto gone = missing_branch(error)) {
      const auto at = std::find_if(moved.begin(), moved.end(),
                                   [&](const Member* member) { return member->branch == *gone; });
      if (at != moved.end()) {
        (*at)->pull().result = PullResult::RemoteLacksBranch;
        (*at)->pull().error = error;
        (*at)->decided = true;
        moved.erase(at);
        continue;
      }
    }
    if (found_no_answer(sync_failure(error))) run.no_answer = error;
    fail_fetch(moved, error);
    return;
  }
}

// Each member's own steps after the fetch, with the seed's tips as they are now, and their
// books.
void settle_members(const std::vector<Member*>& members, const RunState& run,
                    const std::map<std::string, std::string>& tips) {
  for (Member* member : members) {
    PullReport& pull = member->pull();
    if (!member->decided) {
      const std::string local = tip_of(tips, "refs/heads/" + member->branch);
      const std::string upstream = tip_of(tips, "refs/remotes/origin/" + member->branch);
      const bool checked_out = checks_out_branch(run.seed, member->agent.text(), member->branch);
      if (checked_out && !local.empty() && local == upstream) {
        // Nothing came, nothing to rebase: what the counts would say, without asking git.
        pull.result = PullResult::UpToDate;
        pull.tip = local;
        pull.remote_tip = upstream;
      } else {
        FreshLock lock(member->agent);
        std::optional<BranchTips> known;
        if (checked_out && !local.empty() && !upstream.empty()) known = BranchTips{local, upstream};
        pull = pull_fetched(member->branch, member->worktree, std::move(pull), lock, known);
      }
    }
    finish_pull(member->branch, pull, /*damage_known=*/member->decided);
    member->result->report.tip = pull.tip;
  }
}

// Whether the member's branch goes into the push, and what its report says when it does not.
bool to_push(Member& member) {
  SyncReport& report = member.result->report;
  const PullReport& pull = report.pull;
  // A branch held back by local edits lacks the remote's commits: its push could only be
  // rejected, and would put that in the books over the reason the user has to act on.
  if (pull.result == PullResult::LocalChanges || pull.result == PullResult::Busy) return false;
  report.push_attempted = true;
  if (pull.ok() && pull.result != PullResult::RemoteLacksBranch && !pull.tip.empty() &&
      pull.tip == pull.remote_tip) {
    report.remote_had_tip = true;
    return false;
  }
  return true;
}

// One push of every branch that is ahead; one outcome in the books, a line per branch in the
// log.
void push_members(const std::vector<Member*>& members, const RunState& run) {
  std::vector<Member*> pushed;
  for (Member* member : members) {
    if (to_push(*member)) {
      pushed.push_back(member);
      continue;
    }
    // The remote has the branch's tip, as the listing said: what a push of it would have found
    // and logged (the time of the last push that went through is when the agent was in sync).
    if (member->result->report.remote_had_tip) {
      log_sync_step(member->branch, SyncStep::Push, GitOutcome{});
    }
    member->sync_lock.reset();  // nothing more to do for it: its own syncs may go on
  }
  if (pushed.empty()) return;
  std::vector<std::string> branches;
  for (const Member* member : pushed) branches.push_back(member->branch);
  auto run_push =
      run_remote_git_status(run.seed, run.url, {RemoteRequest::Verb::PushBranches, "", branches},
                            sync_batch_limit(branches.size()));
  std::vector<BranchPush> outcomes;
  if (run_push.ok()) {
    outcomes = branch_pushes(branches, run_push.value());
  } else {
    outcomes.assign(branches.size(), BranchPush{make_error(run_push.error()), false});
  }
  std::optional<std::size_t> first_failure;
  for (std::size_t i = 0; i < pushed.size(); ++i) {
    SyncReport& report = pushed[i]->result->report;
    report.remote_had_tip = outcomes[i].remote_had_tip;
    if (!outcomes[i].outcome.ok()) {
      report.push_error = outcomes[i].outcome.error();
      if (!first_failure) first_failure = i;
    }
  }
  // One push, one outcome: the first refused branch's, or the success of them all.
  if (first_failure) {
    record_sync_outcome(outcomes[*first_failure].outcome, pushed[*first_failure]->branch);
  } else {
    record_sync_outcome(GitOutcome{}, pushed.front()->branch);
  }
  for (std::size_t i = 0; i < pushed.size(); ++i) {
    log_sync_step(pushed[i]->branch, SyncStep::Push, outcomes[i].outcome);
  }
}

// The fetch of a part whose branches the remote listed: a branch the remote lacks is decided,
// one whose remote tip moved is fetched; `tips` are the seed's after it.
void fetch_listed(const std::vector<Member*>& playing, RunState& run,
                  std::map<std::string, std::string>& tips) {
  std::vector<Member*> moved;
  for (Member* member : playing) {
    const auto remote = run.remote_tips.find(member->agent.text());
    if (remote == run.remote_tips.end()) {
      member->pull().result = PullResult::RemoteLacksBranch;
      member->pull().error = lacking(member->branch);
      member->decided = true;
    } else if (tip_of(tips, "refs/remotes/origin/" + member->branch) != remote->second) {
      moved.push_back(member);
    }
  }
  fetch_moved(moved, run);
  if (run.no_answer) record_sync_outcome(make_error(*run.no_answer), playing.front()->branch);
  if (!moved.empty()) tips = seed_tips(run.seed);
}

// One part of the run: its members' locks, the remote steps, their own steps and the push.
void sync_part(std::vector<Member>& part, const ManySyncRequest& request, RunState& run) {
  std::vector<Member*> playing;
  if (run.no_answer) {
    // The remote said nothing to this run's first question: not asked again, not waited for.
    for (Member& member : part) playing.push_back(&member);
    for (Member* member : playing) {
      member->pull() = failed_pull(PullReport{}, PullStep::Fetch, *run.no_answer);
      finish_pull(member->branch, member->pull(), /*damage_known=*/true);
    }
    return;
  }
  for (Member& member : part) {
    take_part(member, request.busy);
    if (member.in_play) playing.push_back(&member);
  }
  if (playing.empty()) return;
  // The worktrees share the seed's configuration, and the remote steps run in the seed.
  if (!run.origin_wired) ensure_origin_remote(run.seed);
  run.origin_wired = true;

  list_remote(run);
  std::map<std::string, std::string> tips = seed_tips(run.seed);
  if (run.listing_error) {
    fail_fetch(playing, *run.listing_error);
    if (run.no_answer) {
      // Counted once, so that the back-off starts: the push would wait out the same silence.
      record_sync_outcome(make_error(*run.no_answer), playing.front()->branch);
    }
  } else {
    fetch_listed(playing, run, tips);
  }
  settle_members(playing, run, tips);
  if (request.push && !run.no_answer) push_members(playing, run);
  // Done with this part: the next one's locks come in their place.
  for (Member* member : playing) member->sync_lock.reset();
}

// The members in parts, each within both bounds.
std::vector<std::vector<Member>> parts_of(std::vector<Member> members) {
  std::vector<std::vector<Member>> parts;
  std::size_t text = 0;
  for (Member& member : members) {
    const std::size_t refspec = 2 * member.branch.size() + 40;
    if (parts.empty() || parts.back().size() == MAX_PART_AGENTS ||
        text + refspec > MAX_PART_REFSPEC_TEXT) {
      parts.emplace_back();
      text = 0;
    }
    text += refspec;
    parts.back().push_back(std::move(member));
  }
  return parts;
}

}  // namespace

ManySyncReport sync_agents(const ManySyncRequest& request) {
  ManySyncReport report;
  std::set<std::string> seen;
  for (const std::string& id : request.agent_ids) {
    if (seen.insert(id).second) report.agents.push_back({id, std::nullopt, SyncReport{}});
  }
  // Every agent shares the one remote: an outage that stops them all is one failure.
  const SyncRound round;
  std::vector<Member> members;
  for (AgentSyncResult& result : report.agents) {
    auto agent = AgentId::from_text(result.agent_id);
    if (!agent) {
      result.error = TrackedError::invalid_id(result.agent_id);
      continue;
    }
    members.emplace_back(result, *agent);
  }
  if (members.empty()) return report;

  RunState run;
  run.url = load_sync_settings().remote_url.value_or("");
  run.seed = seed_dir();
  for (std::vector<Member>& part : parts_of(std::move(members))) sync_part(part, request, run);

  report.asked_remote = run.listed;
  if (run.listed && !run.listing_error) {
    std::vector<std::string> ids;
    for (const auto& [id, commit] : run.remote_tips) ids.push_back(id);
    report.remote_agents = std::move(ids);
  }
  return report;
}

}  // namespace vesk
