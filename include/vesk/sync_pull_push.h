// Pull and push of an agent's branch against the origin remote, each recorded in
// settings.json and the sync log.
#pragma once

#include <filesystem>
#include <string_view>

#include "vesk/git.h"
#include "vesk/sync_report.h"

namespace vesk {

// Brings the remote's commits of `branch` into the agent's branch and worktree without ever
// moving uncommitted work. Holds the agent's sync lock throughout (waiting for another sync
// of the agent up to AGENT_LOCK_WAIT, with the agent's lock let go meanwhile; Busy when it is
// not had). Under the agent's lock it first clears the git locks that killed commands of the
// agent left (no git of theirs can still run: agent_lock.h), aborts rebase state left half-way
// (counting the abort) and puts back what an update stopped by a kill wrote. Then, with the
// agent's lock let go, it fetches origin/<branch> and rebases the agent's own commits onto it
// in a scratch worktree ("-X theirs", and a modify/delete conflict also for the local side:
// this machine's commits win); with the lock taken back, it checks that the branch is still
// where the rebase started (a commit made meanwhile is rebased in another round) and moves
// the branch and the files that differ, unless an incoming change touches a file with
// uncommitted edits: then nothing moves and the files are named ("local-changes"). Records
// the outcome in settings.json (clears the failure fields; counts a failure and sets the
// retry time; or sets the state to Failing for a remote that does not exist) and writes the
// sync log, naming every settled file with the remote commit that holds the other version. A
// failed fetch is logged but not recorded. Does not look at the gate. REQUIRES: the caller
// holds the agent's lock (AgentLock), and holds it again when this returns.
PullReport sync_pull(std::string_view branch, const std::filesystem::path& worktree);

// `git push origin <branch>` with SYNC_STEP_TIMEOUT and no terminal prompt, under the agent's
// sync lock and with its own lock let go; records the outcome in settings.json and writes a
// line to the sync log as sync_pull does. Does not look at the gate. REQUIRES: the caller
// holds the agent's lock.
GitOutcome sync_push(std::string_view branch, const std::filesystem::path& worktree);

// sync_pull, then sync_push whatever the pull gave, except after a pull held back by local
// edits (the push could only be rejected) or one that did not run; the sync lock is held from
// the one to the other, and the two are one SyncRound of the back-off. The report holds both
// and the branch tip after them. Does not look at the gate. REQUIRES: the caller holds the
// agent's lock.
SyncReport pull_then_push(std::string_view branch, const std::filesystem::path& worktree);

}  // namespace vesk
