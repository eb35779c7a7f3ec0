// Sync: an agent's branch kept in step with the origin remote. The gate, origin wiring, the
// post-commit sync and pointing the origins at a new URL; pull and push themselves are in
// sync_pull_push.h. The books kept after each step and the rebase recovery are internal
// (src/common/sync/).
//
// Nothing here prints or fails its caller with an exception; a missing data home throws
// DataHomeFatal as data_home does. While the state is anything but Enabled, origin wiring and
// the post-commit sync start no process and write no settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/sync_gate.h"
#include "vesk/sync_report.h"
#include "vesk/sync_settings.h"

namespace vesk {

// The gate of the automatic syncs (after a commit, the background pull) is open: sync_gate()
// (sync_gate.h) says Open, the state in settings.json being Enabled and no retry wait pending
// now. Reads the settings; writes nothing, starts no process.
bool sync_gate_open();

// Adds the origin remote (settings.json's remote_url) to the worktree when the state is
// Enabled, a URL is set and the worktree has no origin yet; an existing origin is kept
// whatever its URL. The URL is stored without its credentials (user and password or token),
// and an origin an older version stored with them loses them; git gets them only in the
// environment of the calls that reach the remote. Runs `git remote` and maybe `git remote
// add`, each with SYNC_QUICK_TIMEOUT; failures are ignored. Called by ensure_worktree under
// the agent's lock.
void ensure_origin_remote(const std::filesystem::path& worktree);

// What the sync after an agent commit came to: the gate's verdict, and the report of the sync
// when the gate let it run.
struct PostCommitSync {
  // As it was when the sync was decided; after a sync that failed, as its books left it (the
  // time of the next try).
  SyncGate gate;
  std::optional<SyncReport> report;  // nullopt when the gate held the sync back
};

// The sync after an agent commit: when the gate is open, pull_then_push. Outcomes are also
// kept in settings.json and the sync log. Never fails the commit. REQUIRES: the caller holds
// the agent's lock (commit_and_sync does).
PostCommitSync post_commit_sync(std::string_view branch, const std::filesystem::path& worktree);

// post_commit_sync's report alone: nullopt when the gate held the sync back (sync not
// enabled, or waiting out the back-off).
std::optional<SyncReport> sync_after_commit(std::string_view branch,
                                            const std::filesystem::path& worktree);

// Points the existing origin remote of every agent worktree at `url` without its credentials
// (`git remote set-url`),
// each under the agent's lock (agents whose lock is taken are skipped); worktrees without
// origin are wired later by ensure_origin_remote. Returns the ids of the agents whose origin
// was changed (linked worktrees share the seed's configuration, so usually only the first one
// found). When any changed, the origin/* remote-tracking refs are dropped: they describe the
// old remote. Does not write settings.json.
std::vector<std::string> point_origins_at(const std::string& url);

}  // namespace vesk
