// Syncing one agent on request, and the words for sync outcomes.
#include "cli/agent_sync.h"

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "cli/sync_status.h"
#include "cli/time_words.h"
#include "common/sync/sync_failure.h"
#include "common/sync/sync_states.h"
#include "platform/file_info.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/sync.h"
#include "vesk/sync_pull_push.h"
#include "vesk/timestamp.h"

namespace vesk::cli {
namespace {

// An id shorter than seven characters comes back whole.
std::string short_id(const std::string& id) { return id.substr(0, 7); }

// Gives "" for an empty list, so the caller can append the result unconditionally. Otherwise the
// first file opens the parenthesis, later ones follow "; ", and the return closes it.
std::string settled_words(const std::vector<SettledFile>& settled) {
  std::string words;
  for (const SettledFile& file : settled) {
    words += (words.empty() ? " (" : "; ");
    words += "kept this machine's version of " + file.path + "; the other is in " +
             short_id(file.losing_commit);
  }
  return words.empty() ? words : words + ")";
}

// The mirror of settled_words: here the other machine's version won, so the commit named is the
// one holding this machine's.
std::string replaced_words(const std::vector<ReplacedFile>& replaced) {
  std::string words;
  for (const ReplacedFile& file : replaced) {
    words += (words.empty() ? " (" : "; ");
    words += file.kept_machine + " kept its version of " + file.path + "; this machine's is in " +
             short_id(file.own_commit);
  }
  return words.empty() ? words : words + ")";
}

}  // namespace

// Each result but Failed returns from inside the switch; Failed breaks out to the longer wording
// below. The note about an aborted rebase leads in every case, since the abort happened whatever
// the pull then came to.
std::string pull_summary(const PullReport& pull) {
  const std::string aborted = pull.aborted_rebase ? "aborted a rebase left half-way, " : "";
  switch (pull.result) {
    case PullResult::UpToDate:
      return aborted + "nothing to pull";
    case PullResult::Pulled: {
      const std::string commits =
          std::to_string(pull.pulled_commits) + (pull.pulled_commits == 1 ? " commit" : " commits");
      // When both lists have files, two parenthesised groups follow each other.
      return aborted + "pulled " + commits +
             (pull.joined ? ", joining two histories made apart" : "") +
             settled_words(pull.settled) + replaced_words(pull.replaced);
    }
    case PullResult::RemoteLacksBranch:
      return aborted + "new on the remote";
    case PullResult::LocalChanges:
      return aborted + "pull held back: incoming changes touch uncommitted edits to " +
             comma_joined(pull.local_changes) + "; commit them and sync again";
    case PullResult::Busy:
      return aborted + "not now: another sync of the agent is under way";
    case PullResult::Failed:
      break;
  }
  // A failed pull may carry no error, so it is tested before it is read.
  std::string words = aborted + "pull failed: " +
                      (pull.error ? failure_words(*pull.error) : std::string("unknown error"));
  if (!pull.incomplete.empty()) words += "; left incomplete: " + comma_joined(pull.incomplete);
  for (const DamagedAgent& agent : pull.damaged_agents) {
    words += "; agent " + agent.id + " may be the cause: " + agent.problem +
             " (\"vesk doctor\" says more)";
  }
  return words;
}

std::string sync_summary(const SyncReport& report) {
  const PullReport& pull = report.pull;
  // The two failures are merged only when nothing is lost by it: an aborted rebase, incomplete
  // items and damaged agents are worded by pull_summary alone, so any of them forces the long
  // form. Both errors are checked for presence before their words are compared.
  if (pull.result == PullResult::Failed && report.push_error && pull.error &&
      !pull.aborted_rebase && pull.incomplete.empty() && pull.damaged_agents.empty() &&
      failure_words(*pull.error) == failure_words(*report.push_error)) {
    // A remote that cannot be reached says the same to both steps.
    return "pull and push failed: " + failure_words(*pull.error);
  }
  std::string words = pull_summary(pull) + ", ";
  // This must come before the test of push_error: a missing error means success only once a push
  // was attempted.
  if (!report.push_attempted) return words + "not pushed";
  if (!report.push_error) return words + (report.remote_had_tip ? "nothing to push" : "pushed");
  const SyncFailure pushed = sync_failure(*report.push_error);
  return words + (is_rejected_push(pushed) ? "push rejected: " : "push failed: ") +
         failure_words(pushed);
}

// `ok` comes from the report, not from the wording, so the summary can change without affecting
// success.
AgentSyncOutcome pull_and_push(std::string_view agent_id, const std::filesystem::path& worktree) {
  const SyncReport report = pull_then_push(agent_branch(agent_id), worktree);
  return {report.ok(), sync_summary(report)};
}

// The sentence comes from the row of the gate's state, with its named places filled in. A failure
// reason is worded only for a Failing verdict and a retry time only for a Waiting one; otherwise
// the value is empty.
std::optional<std::string> held_back_words(const SyncGate& gate,
                                           std::chrono::system_clock::time_point now,
                                           std::string_view sync_anyway) {
  if (gate.open()) return std::nullopt;
  const std::string failure = gate.verdict == GateVerdict::Failing
                                  ? failure_words(parse_failure_reason(gate.failure_reason))
                                  : std::string();
  const std::string until = gate.verdict == GateVerdict::Waiting && gate.retry_after
                                ? retry_time_words(*gate.retry_after, now)
                                : std::string();
  // `filled` takes views, so `failure` and `until` are named locals that outlive the call.
  std::string words =
      filled(sync_state_row(gate.state).held_back,
             {{"enable", ENABLE_SYNC_COMMAND}, {"failure", failure}, {"until", until}});
  // The hint is added only to a wait: for any other verdict the caller's way to sync at once is
  // left out, even when one was passed.
  if (gate.verdict == GateVerdict::Waiting && !sync_anyway.empty()) {
    words += "; " + std::string(sync_anyway);
  }
  return words;
}

}  // namespace vesk::cli
