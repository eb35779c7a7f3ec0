// The books a pull or push keeps in settings.json: after a success the failure fields are
// cleared; after a failure the counter, reason and retry time are set, or, for a remote that
// does not exist, the state becomes Failing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/git.h"

namespace vesk {

// Records one pull or push outcome of `branch` in settings.json (under its lock). Never fails
// the caller. Within a SyncRound, a failure of a cause the round has already counted keeps
// its time and reason but adds nothing to the counter and leaves the retry time as it is.
void record_sync_outcome(const GitOutcome& outcome, std::string_view branch = {});
// Records a pull held back by uncommitted edits to `files`: its time and the reason
// "local-changes: <files, comma-separated>", but it is no failure of the remote: the counter
// stays as it is and no retry time is set, so the next sync, after the files are committed,
// does not wait.
void record_local_changes(const std::vector<std::string>& files);

// One sync run, over one agent or many (a post-commit pull and push, `vesk sync now`): back-off
// counts causes, not steps, so each cause of failure (its kind and git's telling line, the
// agent's branch name aside) adds at most one to consecutive_failures while the round is open,
// however many steps and agents it stops. A success in between ends what the round counted.
// Rounds opened on this thread while one is open join it. Not shared between threads.
class SyncRound {
 public:
  SyncRound();
  ~SyncRound();
  SyncRound(const SyncRound&) = delete;
  SyncRound& operator=(const SyncRound&) = delete;
};

// The wait after the (n+1)-th failure in a row: 1 min, 5 min, 15 min, 1 h, 6 h, then 24 h.
std::chrono::seconds retry_delay(std::uint32_t n);
// RFC 3339 in (any offset), UTC with Z out; unreadable text comes back unchanged.
std::string timestamp_plus(std::string_view timestamp, std::int64_t seconds);

}  // namespace vesk
