// Pulling an agent branch from origin and pushing it back, each followed by its bookkeeping
// (sync_bookkeeping.h) and lines in the sync log.
//
// A pull never moves the agent's uncommitted work: the remote's commits are fetched, the
// agent's own commits are rebased onto them in a scratch worktree (scratch_rebase.h), and
// only then are the branch and the files that differ moved, leaving every edited file alone
// (worktree_update.h). No stash entry is made: the stash list is shared by every agent.
#include "vesk/sync_pull_push.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "common/agent_list.h"
#include "common/agent_lock_hold.h"
#include "common/git_locks.h"
#include "common/sync/agent_sync_state.h"
#include "common/sync/rebase_recovery.h"
#include "common/sync/remote_git.h"
#include "common/sync/scratch_rebase.h"
#include "common/sync/settled_trailer.h"
#include "common/sync/sync_bookkeeping.h"
#include "common/sync/sync_failure.h"
#include "common/sync/sync_git.h"
#include "common/sync/sync_log.h"
#include "common/sync/worktree_update.h"
#include "common/tracked/branch_damage.h"
#include "vesk/agent_lock.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/stamp.h"
#include "vesk/sync_limits.h"
#include "vesk/sync_settings.h"

namespace vesk {
namespace {

// Why a push did not run: the agent's sync lock stayed taken.
constexpr std::string_view ANOTHER_SYNC_RUNS = "another sync of the agent is under way";

// The fetch of a branch the remote has never seen: the first sync of a new agent.
bool remote_lacks_branch(const GitError& error) {
  return error.kind == GitErrorKind::NonZero &&
         error.stderr_text.find("couldn't find remote ref") != std::string::npos;
}

PullReport failed(PullReport report, std::string step, GitError error) {
  report.result = PullResult::Failed;
  report.failed_step = std::move(step);
  report.error = std::move(error);
  return report;
}

// Whether git's text names `branch` as a ref ("refs/heads/a-beta"), not one whose name only
// begins with it ("refs/heads/a-beta2").
bool names_branch(std::string_view text, std::string_view branch) {
  const std::string ref = "refs/heads/" + std::string(branch);
  for (std::size_t at = text.find(ref); at != std::string_view::npos; at = text.find(ref, at + 1)) {
    const std::size_t end = at + ref.size();
    if (end == text.size() || !is_valid_id(text.substr(end, 1))) return true;
  }
  return false;
}

// Words git uses when the object store fails it: "bad object", "loose object ... is corrupt",
// "unable to read", "missing blob".
bool speaks_of_objects(std::string_view text) {
  for (std::string_view word :
       {"object", "corrupt", "unable to read", "could not read", "missing"}) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The history walks below run only after a failed pull, and together never past this.
constexpr std::chrono::seconds DAMAGE_SEARCH_BUDGET{20};

// The other agents whose damage may have made git fail: every agent's worktree shares the
// seed's refs and objects, so a branch at a missing commit or objects lost from one agent's
// history can stop another agent's fetch or rebase. Looked for only when a pull failed.
std::vector<DamagedAgent> damage_elsewhere(std::string_view branch, const GitError& error) {
  std::vector<DamagedAgent> damaged;
  if (error.kind != GitErrorKind::NonZero) return damaged;
  std::vector<std::string> others;
  for (std::string& id : list_agent_ids()) {
    if (agent_branch(id) != branch) others.push_back(std::move(id));
  }
  const std::filesystem::path seed = seed_dir();
  for (BranchDamage& found : branches_at_missing_commits(seed, others)) {
    damaged.push_back({std::move(found.agent_id), std::move(found.problem)});
  }
  auto listed = [&](const std::string& id) {
    for (const DamagedAgent& agent : damaged) {
      if (agent.id == id) return true;
    }
    return false;
  };
  for (const std::string& id : others) {
    if (!listed(id) && names_branch(error.stderr_text, agent_branch(id))) {
      damaged.push_back({id, "git's error names its branch " + agent_branch(id)});
    }
  }
  if (!damaged.empty() || !speaks_of_objects(error.stderr_text)) return damaged;
  const auto deadline = std::chrono::steady_clock::now() + DAMAGE_SEARCH_BUDGET;
  for (const std::string& id : others) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    if (branch_history_whole(seed, id, left) == false) {
      damaged.push_back(
          {id, "objects are missing or damaged in the history of branch " + agent_branch(id)});
    }
  }
  return damaged;
}

// The pull's outcome in the books and the log.
void record_pull(std::string_view branch, const PullReport& report) {
  switch (report.result) {
    case PullResult::UpToDate:
    case PullResult::Pulled:
      record_sync_outcome(GitOutcome{}, branch);
      for (const SettledFile& file : report.settled) {
        log_sync_line(branch, SyncStep::Pull, "settled",
                      file.path + " (kept this machine's version; the other is in " +
                          file.losing_commit + ")");
      }
      for (const ReplacedFile& file : report.replaced) {
        log_sync_line(branch, SyncStep::Pull, "replaced",
                      file.path + " (kept " + file.kept_machine +
                          "'s version; this machine's is in " + file.own_commit + ")");
      }
      if (report.joined) {
        log_sync_line(branch, SyncStep::Pull, "joined",
                      "two histories made apart; this machine's commits replayed onto the "
                      "remote's");
      }
      log_sync_step(branch, SyncStep::Pull, GitOutcome{});
      return;
    case PullResult::RemoteLacksBranch:
      // Not a failure: the push that follows creates the branch. Its own word, so that a
      // script counting failed pulls does not count an agent's first sync.
      log_sync_line(branch, SyncStep::Pull, std::string(NO_REMOTE_BRANCH_OUTCOME), "");
      return;
    case PullResult::Busy:
      // Nothing was tried: the sync that runs keeps the books.
      return;
    case PullResult::LocalChanges:
      record_local_changes(report.local_changes);
      log_sync_failure(branch, SyncStep::Pull, local_changes_failure(report.local_changes));
      return;
    case PullResult::Failed: {
      const GitOutcome outcome = make_error(*report.error);
      // A failed fetch is logged but not counted: nothing was tried against the branch.
      if (report.failed_step != "fetch") record_sync_outcome(outcome, branch);
      log_sync_step(branch, SyncStep::Pull, outcome);
      if (!report.incomplete.empty()) {
        log_sync_line(branch, SyncStep::Pull, "incomplete", comma_joined(report.incomplete));
      }
      for (const DamagedAgent& agent : report.damaged_agents) {
        log_sync_line(branch, SyncStep::Pull, "damage", agent.id + ": " + agent.problem);
      }
      return;
    }
  }
}

// The files of this machine's that incoming commits say another machine settled for itself.
std::vector<ReplacedFile> replaced_here(const std::vector<SettledRecord>& records) {
  std::vector<ReplacedFile> replaced;
  const std::string here = machine_name();
  for (const SettledRecord& record : records) {
    if (record.kept_machine == here) continue;
    // A file settled again later: the newest record tells.
    std::erase_if(replaced, [&](const ReplacedFile& file) { return file.path == record.path; });
    replaced.push_back({record.path, record.kept_machine, record.other_commit});
  }
  return replaced;
}

// The agent whose branch this is ("a-<id>"), for its locks; nullopt for any other branch.
std::optional<AgentId> agent_of(std::string_view branch) {
  if (!branch.starts_with("a-")) return std::nullopt;
  return AgentId::from_text(branch.substr(2));
}

// The agent's sync lock for this thread, and its own lock still (or again) held if it was: a
// lock this thread holds already is nested at once; otherwise the agent's lock is let go
// while the sync lock is waited for, since a sync that holds that may be waiting for the
// agent's lock to update the worktree. nullopt when either was not had in time.
std::optional<AgentSyncLock> hold_sync_lock(const AgentId& agent) {
  if (holds_agent_sync_lock(agent)) {
    auto nested = AgentSyncLock::acquire(agent, std::chrono::milliseconds{0});
    return nested.ok() ? std::move(nested).value() : std::nullopt;
  }
  AgentLockLetGo away(agent);
  auto lock = AgentSyncLock::acquire(agent);
  const bool back = away.take_back();
  if (!lock.ok() || !lock.value().has_value() || !back) return std::nullopt;
  return std::move(lock).value();
}

PullReport busy(PullReport report) {
  report.result = PullResult::Busy;
  return report;
}

// A pull hands its worktree over for this many rebases at most when the agent commits while
// the lock is let go; after that it gives up, and the next one tries again.
constexpr int MAX_REBASE_ROUNDS = 3;

PullReport pull_into_worktree(std::string_view branch, const std::filesystem::path& worktree) {
  PullReport report;
  const std::optional<AgentId> agent = agent_of(branch);
  // Under the agent's lock and its sync lock no git an earlier command started for the agent
  // still runs: what a killed one left goes first, and the half-written files of an update
  // go back before anything judges the worktree.
  if (agent) (void)clear_dead_git_locks(worktree, branch, /*remote_tracking=*/true);
  report.aborted_rebase = recover_interrupted_rebase(worktree);
  repair_interrupted_update(worktree);

  // The network and the scratch rebase touch neither the worktree nor the branch: the agent's
  // commits need not wait for them.
  std::optional<AgentLockLetGo> away;
  if (agent) away.emplace(*agent);
  const std::string name(branch);
  auto fetched = run_remote_git(worktree, load_sync_settings().remote_url.value_or(""),
                                {RemoteRequest::Verb::Fetch, name}, SYNC_STEP_TIMEOUT);
  if (!fetched.ok()) {
    if (remote_lacks_branch(fetched.error())) {
      report.result = PullResult::RemoteLacksBranch;
      report.error = std::move(fetched).error();
      return report;
    }
    return failed(std::move(report), "fetch", std::move(fetched).error());
  }

  const std::string upstream_ref = "refs/remotes/origin/" + name;
  for (int round = 1;; ++round) {
    auto tips =
        run_git(worktree, {"rev-parse", "HEAD", upstream_ref}, {.limit = SYNC_QUICK_TIMEOUT});
    if (!tips.ok()) return failed(std::move(report), "rebase", std::move(tips).error());
    const std::size_t line_end = tips.value().find('\n');
    const std::string local_tip = tips.value().substr(0, line_end);
    const std::string upstream =
        line_end == std::string::npos ? "" : tips.value().substr(line_end + 1);

    auto listed = run_git(worktree,
                          {"log", "--left-right", "--boundary", "-z",
                           std::string(LEFT_RIGHT_FORMAT), local_tip + "..." + upstream},
                          {.limit = SYNC_QUICK_TIMEOUT});
    if (!listed.ok()) return failed(std::move(report), "rebase", std::move(listed).error());
    const auto sides = parse_left_right_log(listed.value());
    if (!sides) {
      return failed(std::move(report), "rebase", GitError::non_zero("unreadable commit counts"));
    }
    const std::size_t ahead = sides->ahead;
    const std::size_t behind = sides->behind;
    report.tip = local_tip;
    report.remote_tip = upstream;
    if (behind == 0) {
      report.result = PullResult::UpToDate;
      return report;
    }

    std::string target = upstream;
    report.settled.clear();
    report.joined = false;
    if (ahead > 0) {
      auto rebased = rebase_in_scratch(worktree, branch, local_tip, upstream);
      if (!rebased.ok()) return failed(std::move(report), "rebase", std::move(rebased).error());
      target = std::move(rebased.value().commit);
      report.settled = std::move(rebased.value().settled);
      report.joined = sides->apart;
    }

    // The update holds the agent's lock, and moves the branch only from where the rebase
    // started: a commit made meanwhile is rebased too, in another round.
    if (away && !away->take_back()) return busy(std::move(report));
    const auto head = run_git(worktree, {"rev-parse", "HEAD"}, {.limit = SYNC_QUICK_TIMEOUT});
    if (!head.ok()) return failed(std::move(report), "update", std::move(head).error());
    if (head.value() != local_tip) {
      if (round == MAX_REBASE_ROUNDS) {
        report.settled.clear();
        report.joined = false;
        return failed(std::move(report), "update",
                      GitError::non_zero("the branch kept moving while the pull rebased it"));
      }
      if (agent) away.emplace(*agent);
      continue;
    }

    WorktreeUpdate update = move_worktree_to(worktree, local_tip, target);
    switch (update.kind) {
      case WorktreeUpdate::Kind::Moved:
        report.result = PullResult::Pulled;
        report.pulled_commits = behind;
        report.replaced = replaced_here(sides->incoming_settled);
        report.tip = target;
        return report;
      case WorktreeUpdate::Kind::LocalChanges:
        report.result = PullResult::LocalChanges;
        report.local_changes = std::move(update.local_changes);
        report.settled.clear();
        report.joined = false;
        return report;
      case WorktreeUpdate::Kind::Failed:
        report.incomplete = std::move(update.incomplete);
        report.settled.clear();
        report.joined = false;
        return failed(std::move(report), "update", std::move(*update.error));
    }
    return report;
  }
}

}  // namespace

PullReport sync_pull(std::string_view branch, const std::filesystem::path& worktree) {
  std::optional<AgentSyncLock> sync_lock;
  if (const auto agent = agent_of(branch)) {
    sync_lock = hold_sync_lock(*agent);
    if (!sync_lock) return busy(PullReport{});
  }
  PullReport report = pull_into_worktree(branch, worktree);
  if (report.result == PullResult::Busy) return report;
  if (report.result == PullResult::Failed && report.error) {
    report.damaged_agents = damage_elsewhere(branch, *report.error);
  }
  record_pull(branch, report);
  if (branch.starts_with("a-")) record_agent_pull(branch.substr(2), report);
  return report;
}

namespace {

// The push itself, under the agent's sync lock, with its own lock let go.
GitOutcome push_branch(std::string_view branch, const std::filesystem::path& worktree) {
  std::optional<AgentLockLetGo> away;
  if (const auto agent = agent_of(branch)) away.emplace(*agent);
  auto run = run_remote_git(worktree, load_sync_settings().remote_url.value_or(""),
                            {RemoteRequest::Verb::Push, std::string(branch)}, SYNC_STEP_TIMEOUT);
  GitOutcome pushed = run.ok() ? GitOutcome{} : GitOutcome(make_error(std::move(run).error()));
  record_sync_outcome(pushed, branch);
  log_sync_step(branch, SyncStep::Push, pushed);
  return pushed;
}

}  // namespace

GitOutcome sync_push(std::string_view branch, const std::filesystem::path& worktree) {
  std::optional<AgentSyncLock> sync_lock;
  if (const auto agent = agent_of(branch)) {
    sync_lock = hold_sync_lock(*agent);
    if (!sync_lock) return make_error(GitError::non_zero(std::string(ANOTHER_SYNC_RUNS)));
  }
  return push_branch(branch, worktree);
}

SyncReport pull_then_push(std::string_view branch, const std::filesystem::path& worktree) {
  SyncReport report;
  // Held from the fetch to the push: another sync of the agent waits for both.
  std::optional<AgentSyncLock> sync_lock;
  if (const auto agent = agent_of(branch)) {
    sync_lock = hold_sync_lock(*agent);
    if (!sync_lock) {
      report.pull.result = PullResult::Busy;
      return report;
    }
  }
  // A remote that cannot be reached fails the pull and the push alike: one cause, one count.
  const SyncRound round;
  report.pull = sync_pull(branch, worktree);
  report.tip = report.pull.tip;
  if (report.pull.result == PullResult::Busy) return report;
  // A remote that gave the fetch no answer is not asked again right away: the push would
  // wait out the same silence. The fetch's failure is counted instead, so the back-off starts.
  const bool no_answer = report.pull.result == PullResult::Failed &&
                         report.pull.failed_step == "fetch" && report.pull.error &&
                         found_no_answer(sync_failure(*report.pull.error));
  if (no_answer) record_sync_outcome(make_error(*report.pull.error), branch);
  // A branch held back by local edits lacks the remote's commits: its push could only be
  // rejected, and would put that in the books over the reason the user has to act on.
  if (report.pull.result != PullResult::LocalChanges && !no_answer) {
    report.push_attempted = true;
    report.remote_had_tip = report.pull.ok() && !report.pull.remote_tip.empty() &&
                            report.pull.remote_tip == report.pull.tip;
    GitOutcome pushed = push_branch(branch, worktree);
    if (!pushed.ok()) report.push_error = std::move(pushed).error();
  }
  return report;
}

}  // namespace vesk
