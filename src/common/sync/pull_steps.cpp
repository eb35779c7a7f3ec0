// The shared steps of a pull: before the remote, after the fetch, and the books after both.
//
// A pull never moves the agent's uncommitted work: the agent's own commits are rebased onto
// the remote's in a scratch worktree (scratch_rebase.h), and only then are the branch and the
// files that differ moved, leaving every edited file alone (worktree_update.h).
#include "common/sync/pull_steps.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "base/text.h"
#include "common/agent_list.h"
#include "common/branch_damage.h"
#include "common/git_dir.h"
#include "common/git_locks.h"
#include "common/sync/agent_sync_state.h"
#include "common/sync/rebase_recovery.h"
#include "common/sync/scratch_rebase.h"
#include "common/sync/settled_trailer.h"
#include "common/sync/store_rebase.h"
#include "common/sync/sync_bookkeeping.h"
#include "common/sync/sync_failure.h"
#include "common/sync/sync_log.h"
#include "common/sync/worktree_update.h"
#include "vesk/data_home.h"
#include "vesk/stamp.h"
#include "vesk/sync_limits.h"

namespace vesk {
namespace {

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
      if (report.failed_step != PullStep::Fetch) record_sync_outcome(outcome, branch);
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
  // Most pulls bring no record: the machine's name (a `hostname` run) is not needed then.
  if (records.empty()) return replaced;
  const std::string here = machine_name();
  for (const SettledRecord& record : records) {
    if (record.kept_machine == here) continue;
    // A file settled again later: the newest record tells.
    std::erase_if(replaced, [&](const ReplacedFile& file) { return file.path == record.path; });
    replaced.push_back({record.path, record.kept_machine, record.other_commit});
  }
  return replaced;
}

PullReport busy(PullReport report) {
  report.result = PullResult::Busy;
  return report;
}

}  // namespace

std::optional<AgentId> agent_of(std::string_view branch) {
  if (!branch.starts_with("a-")) return std::nullopt;
  return AgentId::from_text(branch.substr(2));
}

bool remote_lacks_branch(const GitError& error) {
  return error.kind == GitErrorKind::NonZero &&
         error.stderr_text.find("couldn't find remote ref") != std::string::npos;
}

PullReport failed_pull(PullReport report, PullStep step, GitError error) {
  report.result = PullResult::Failed;
  report.failed_step = step;
  report.error = std::move(error);
  return report;
}

PullReport prepare_pull(std::string_view branch, const std::filesystem::path& worktree) {
  PullReport report;
  // Under the agent's lock and its sync lock no git an earlier command started for the agent
  // still runs: what a killed one left goes first, and the half-written files of an update
  // go back before anything judges the worktree.
  if (agent_of(branch)) (void)clear_dead_git_locks(worktree, branch, /*remote_tracking=*/true);
  report.aborted_rebase = recover_interrupted_rebase(worktree);
  repair_interrupted_update(worktree);
  return report;
}

namespace {

// A pull hands its worktree over for this many rebases at most when the agent commits while
// the lock is let go; after that it gives up, and the next one tries again.
constexpr int MAX_REBASE_ROUNDS = 3;

// The tips of the agent's branch and of its remote-tracking branch: from git's own files, as
// git itself reads them, while they tell, else from git.
Result<BranchTips, GitError> read_tips(const std::filesystem::path& worktree,
                                       std::string_view branch) {
  const std::string upstream_ref = "refs/remotes/origin/" + std::string(branch);
  if (auto local = head_commit_from_files(worktree)) {
    if (auto upstream = ref_commit_from_files(worktree, upstream_ref)) {
      return BranchTips{std::move(*local), std::move(*upstream)};
    }
  }
  auto tips = run_git(worktree, {"rev-parse", "HEAD", upstream_ref}, {.limit = SYNC_QUICK_TIMEOUT});
  if (!tips.ok()) return make_error(std::move(tips).error());
  const std::size_t line_end = tips.value().find('\n');
  std::string upstream = line_end == std::string::npos ? "" : tips.value().substr(line_end + 1);
  return BranchTips{tips.value().substr(0, line_end), std::move(upstream)};
}

// The commits each side lacks, and the local ones that the upstream holds the change of
// already (a rebase leaves those out). git marks those only when both sides have commits.
Result<LeftRightLog, GitError> count_sides(const std::filesystem::path& worktree,
                                           const BranchTips& tips) {
  auto listed = run_git(worktree,
                        {"log", "--left-right", "--boundary", "--cherry-mark", "-z",
                         std::string(LEFT_RIGHT_FORMAT), tips.local + "..." + tips.upstream},
                        {.limit = SYNC_QUICK_TIMEOUT});
  if (!listed.ok()) return make_error(std::move(listed).error());
  auto sides = parse_left_right_log(listed.value(), tips.local);
  if (!sides) return make_error(GitError::non_zero("unreadable commit counts"));
  return std::move(*sides);
}

// The local commits oldest first when they are one line of commits of one parent each, from
// the local tip down to a commit the upstream holds; nullopt otherwise.
std::optional<std::vector<std::string>> local_line(const LeftRightLog& sides,
                                                   const std::string& local_tip) {
  std::vector<std::string> line;
  std::string at = local_tip;
  while (line.size() < sides.local.size()) {
    const auto commit = std::find_if(sides.local.begin(), sides.local.end(),
                                     [&](const LoggedCommit& logged) { return logged.id == at; });
    if (commit == sides.local.end() || commit->parents.size() != 1) return std::nullopt;
    line.push_back(at);
    at = commit->parents.front();
  }
  std::reverse(line.begin(), line.end());
  return line;
}

// The local commits replayed onto the upstream (none: the upstream itself): in the object
// store where that gives what the rebase would, else in a scratch worktree.
Result<RebasedTip, GitError> rebase_local_commits(const std::filesystem::path& worktree,
                                                  std::string_view branch, const BranchTips& tips,
                                                  const LeftRightLog& sides) {
  if (sides.ahead == 0) return RebasedTip{tips.upstream, {}};
  const bool none_held_upstream = sides.local_held_upstream == 0;
  if (none_held_upstream && !sides.apart && sides.ahead <= MAX_STORE_REPLAY) {
    if (const auto line = local_line(sides, tips.local)) {
      if (auto tip = rebase_in_store(worktree, *line, tips.upstream)) {
        return RebasedTip{std::move(*tip), {}};
      }
    }
  }
  return rebase_in_scratch(
      worktree, branch, tips.local, tips.upstream, ScratchCheckout::Sparse,
      none_held_upstream ? UpstreamCopies::NoneFound : UpstreamCopies::LookFor);
}

// The commit HEAD names, from git's files while they tell.
Result<std::string, GitError> head_commit(const std::filesystem::path& worktree) {
  if (auto head = head_commit_from_files(worktree)) return std::move(*head);
  auto head_by_git = run_git(worktree, {"rev-parse", "HEAD"}, {.limit = SYNC_QUICK_TIMEOUT});
  if (!head_by_git.ok()) return make_error(std::move(head_by_git).error());
  return std::move(head_by_git).value();
}

// A report that tells of no settled file and no joined histories: the rebase's work did not
// reach the branch.
PullReport cleared(PullReport report) {
  report.settled.clear();
  report.joined = false;
  return report;
}

// The report of a pull whose update to `target` ended as `update` says.
PullReport updated(PullReport report, WorktreeUpdate update, const std::string& target,
                   const LeftRightLog& sides) {
  switch (update.kind) {
    case WorktreeUpdate::Kind::Moved:
      report.result = PullResult::Pulled;
      report.pulled_commits = sides.behind;
      report.replaced = replaced_here(sides.incoming_settled);
      report.tip = target;
      return report;
    case WorktreeUpdate::Kind::LocalChanges:
      report = cleared(std::move(report));
      report.result = PullResult::LocalChanges;
      report.local_changes = std::move(update.local_changes);
      return report;
    case WorktreeUpdate::Kind::Failed:
      break;
  }
  report = cleared(std::move(report));
  report.incomplete = std::move(update.incomplete);
  return failed_pull(
      std::move(report), PullStep::Update,
      update.error ? std::move(*update.error) : GitError::non_zero("the update failed"));
}

}  // namespace

PullReport pull_fetched(std::string_view branch, const std::filesystem::path& worktree,
                        PullReport report, UpdateLock& lock,
                        const std::optional<BranchTips>& known) {
  for (int round = 1;; ++round) {
    auto tips =
        round == 1 && known ? Result<BranchTips, GitError>(*known) : read_tips(worktree, branch);
    if (!tips.ok())
      return failed_pull(std::move(report), PullStep::Rebase, std::move(tips).error());
    const BranchTips& at = tips.value();
    report.tip = at.local;
    report.remote_tip = at.upstream;
    if (!at.local.empty() && at.local == at.upstream) {
      // The remote has the branch as it is: nothing to count, nothing to bring.
      report.result = PullResult::UpToDate;
      return report;
    }
    auto sides = count_sides(worktree, at);
    if (!sides.ok())
      return failed_pull(std::move(report), PullStep::Rebase, std::move(sides).error());
    if (sides.value().behind == 0) {
      report.result = PullResult::UpToDate;
      return report;
    }

    auto rebased = rebase_local_commits(worktree, branch, at, sides.value());
    if (!rebased.ok()) {
      return failed_pull(cleared(std::move(report)), PullStep::Rebase, std::move(rebased).error());
    }
    const std::string target = std::move(rebased.value().commit);
    report.settled = std::move(rebased.value().settled);
    report.joined = sides.value().apart;

    // The update holds the agent's lock, and moves the branch only from where the rebase
    // started: a commit made meanwhile is rebased too, in another round.
    if (!lock.take()) return busy(std::move(report));
    auto head = head_commit(worktree);
    if (!head.ok())
      return failed_pull(std::move(report), PullStep::Update, std::move(head).error());
    if (head.value() != at.local) {
      if (round == MAX_REBASE_ROUNDS) {
        return failed_pull(cleared(std::move(report)), PullStep::Update,
                           GitError::non_zero("the branch kept moving while the pull rebased it"));
      }
      lock.let_go();
      continue;
    }
    return updated(std::move(report), move_worktree_to(worktree, at.local, target), target,
                   sides.value());
  }
}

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

void finish_pull(std::string_view branch, PullReport& report, bool damage_known) {
  if (report.result == PullResult::Busy) return;
  if (!damage_known && report.result == PullResult::Failed && report.error) {
    report.damaged_agents = damage_elsewhere(branch, *report.error);
  }
  record_pull(branch, report);
  if (branch.starts_with("a-")) record_agent_pull(branch.substr(2), report);
}

}  // namespace vesk
