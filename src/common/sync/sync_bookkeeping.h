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

// Records one pull or push outcome in settings.json (under its lock). Never fails the caller.
void record_sync_outcome(const GitOutcome& outcome);
// Records a pull held back by uncommitted edits to `files` as a failure (counted, with its
// time and the reason "local-changes: <files, comma-separated>"), but with no retry time:
// the remote is fine, and the next sync, after the files are committed, must not wait.
void record_local_changes(const std::vector<std::string>& files);

// The wait after the (n+1)-th failure in a row: 1 min, 5 min, 15 min, 1 h, 6 h, then 24 h.
std::chrono::seconds retry_delay(std::uint32_t n);
// RFC 3339 in (any offset), UTC with Z out; unreadable text comes back unchanged.
std::string timestamp_plus(std::string_view timestamp, std::int64_t seconds);

}  // namespace vesk
