// What one pull, push or whole sync of an agent branch did, so that the command that ran it
// can say so. Plain values: filled by the sync entry points (vesk/sync.h), read by anyone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/git.h"

namespace vesk {

// A file whose conflicting changes were settled in favour of this machine's commits. The
// other machine's version is kept in `losing_commit`, a full commit id on the remote branch.
struct SettledFile {
  std::string path;
  std::string losing_commit;

  bool operator==(const SettledFile&) const = default;
};

// A file of this machine's that another machine's pull replaced: both changed the same
// place and that machine's version was kept (its commit says so in a "Settled:" trailer).
// This machine's version is still in `own_commit`.
struct ReplacedFile {
  std::string path;
  std::string kept_machine;  // the machine whose version the file now holds
  std::string own_commit;    // a full commit id holding this machine's version

  bool operator==(const ReplacedFile&) const = default;
};

// Another agent whose damage in the repository every agent shares (a branch at a missing
// commit, objects lost from its history) may be why this agent's pull failed.
struct DamagedAgent {
  std::string id;
  std::string problem;  // in words

  bool operator==(const DamagedAgent&) const = default;
};

// The step of a pull that failed.
enum class PullStep { None, Fetch, Rebase, Update };

// "fetch", "rebase", "update"; "" for None.
constexpr std::string_view pull_step_text(PullStep step) {
  switch (step) {
    case PullStep::Fetch:
      return "fetch";
    case PullStep::Rebase:
      return "rebase";
    case PullStep::Update:
      return "update";
    case PullStep::None:
      break;
  }
  return "";
}

enum class PullResult {
  UpToDate,           // the remote branch held nothing new
  Pulled,             // the branch and the worktree now hold the remote's commits
  RemoteLacksBranch,  // the remote has no such branch yet (an agent's first sync)
  LocalChanges,       // incoming changes touch files with uncommitted edits; nothing moved
  Failed,             // a step failed; nothing moved, or what moved was put back
  Busy,               // another sync of the agent held its sync lock too long; nothing tried
};

struct PullReport {
  PullResult result = PullResult::Failed;
  std::size_t pulled_commits = 0;    // Pulled: commits brought in from the remote
  std::vector<SettledFile> settled;  // Pulled: conflicts settled for this machine
  // Pulled: files of this machine's that another machine settled for its own version.
  std::vector<ReplacedFile> replaced;
  // Pulled: the two branches shared no history but the seed's first commit (an agent made on
  // two machines apart, a remote branch made anew); this machine's commits were replayed
  // onto the remote's.
  bool joined = false;
  std::vector<std::string> local_changes;  // LocalChanges: the files whose edits blocked it
  // Failed: files an interrupted update changed and could not put back; they differ from
  // the branch and hold neither version whole.
  std::vector<std::string> incomplete;
  bool aborted_rebase = false;            // rebase state left half-way was found and aborted
  PullStep failed_step = PullStep::None;  // Failed: the step that failed
  std::optional<GitError> error;          // Failed: git's error of that step
  // Failed: other agents whose damage may be the cause; this agent's own work is whole.
  std::vector<DamagedAgent> damaged_agents;
  std::string tip;         // the branch tip after the pull; empty when not known
  std::string remote_tip;  // the remote's branch tip as fetched; empty when not known

  // True unless the pull failed, was held back by local edits or did not run.
  bool ok() const {
    return result != PullResult::Failed && result != PullResult::LocalChanges &&
           result != PullResult::Busy;
  }
};

struct SyncReport {
  PullReport pull;
  // False when the pull left nothing worth pushing, or the remote gave its fetch no answer.
  bool push_attempted = false;
  std::optional<GitError> push_error;  // the push's failure, when it ran and failed
  // The remote's branch was already at the local tip before the push: it sent nothing.
  bool remote_had_tip = false;
  // The branch tip after the sync; empty when the pull failed before it read the branch.
  std::string tip;

  bool pushed() const { return push_attempted && !push_error; }
  bool ok() const { return pull.ok() && pushed(); }
};

}  // namespace vesk
