// Committing an agent's payload with the provenance trailer, then the post-commit sync.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/agent_lock.h"
#include "vesk/result.h"
#include "vesk/sync_gate.h"
#include "vesk/sync_report.h"
#include "vesk/tracked/commit_files.h"
#include "vesk/tracked/error.h"
#include "vesk/tracked/git_limits.h"

namespace vesk {

// The ways to commit, from the most to the least they do around `git add` + `git commit`:
// - commit_and_sync(agent_id, ...): takes the agent's lock, then commit_and_sync(held, ...).
// - commit_and_sync(held, ...): prepare_worktree_for_commit, commit_files_with_summary with
//   PAYLOAD_GIT_TIMEOUT and the full stamp, drops the settle notices of the committed files,
//   then the post-commit sync (post_commit_sync: pull, then push, when the gate is open; it
//   writes settings.json and never fails the commit), or with SyncAfterCommit::Later only
//   the gate's verdict, whether one is due.
// - commit_agent_payload: commit_and_sync(agent_id, ...) without its report.
// - commit_files (commit_files.h): only the git commands, in a worktree the caller has
//   ensured and whose lock it holds; it alone can leave the stamp's project out.
// The agent's lock is re-entrant on one thread, so a caller may already hold it. A payload
// git command killed at its limit has the lock files it left removed.
Result<void, TrackedError> commit_agent_payload(std::string_view agent_id,
                                                const std::vector<std::string>& files,
                                                std::string_view message);
// What commit_and_sync did.
struct CommitReport {
  // The commit as git names it, "[a-brisk 1a2b3c4] subject", with the id it has on the branch
  // after the sync (a pull that rebased it gave it a new one). When git printed no such line,
  // it is read from the branch tip; "[a-brisk ?]" when that cannot be read either.
  std::string summary;
  // What the pull and push did; nullopt when the gate held the sync back, or when it was
  // left to the caller.
  std::optional<SyncReport> sync;
  // SyncAfterCommit::Later only: the gate was open, so a sync is due, and none ran here; the
  // caller hands it to a background process (the tool starts `sync-pull-many --push`).
  bool sync_due = false;
  // The gate's verdict on the commit's sync (post_commit_sync): as it was when the sync was
  // decided, or, after a sync that failed, as its books left it.
  SyncGate gate;
};

// Whether commit_and_sync syncs before it returns (the post-commit sync), or only says
// whether a sync is due, for a caller that must not wait for the network. ForHook is a
// commit made by a host's hook: Later when the settings' hook_commits is Background, else Now.
enum class SyncAfterCommit { Now, Later, ForHook };

// commit_agent_payload with a report of the commit and its sync. The tool runs this, so that
// it takes the same road as every other caller and can tell the user what happened.
Result<CommitReport, TrackedError> commit_and_sync(std::string_view agent_id,
                                                   const std::vector<std::string>& files,
                                                   std::string_view message);
// The same for the agent whose lock the caller holds, which keeps it past the call (to
// print the report while no other command of the agent can run). The stamp's probes run
// while the worktree is made ready: under the lock, as every git of the command.
Result<CommitReport, TrackedError> commit_and_sync(const AgentLock& held,
                                                   const std::vector<std::string>& files,
                                                   std::string_view message,
                                                   SyncAfterCommit after = SyncAfterCommit::Now);
// The held agent's worktree, ready for a commit: ensured, a rebase left half-way aborted, and
// the files a killed pull half-wrote put back. commit_and_sync runs it first; a caller that
// reads the worktree before it commits runs it before that.
Result<std::filesystem::path, TrackedError> prepare_worktree_for_commit(const AgentLock& held);

}  // namespace vesk
