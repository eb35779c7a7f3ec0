// The sync log: one line per pull or push, in "<data home>/sync.log", so that what sync did
// in the background can be read afterwards. Bounded: past SYNC_LOG_LIMIT bytes the file is
// moved to "sync.log.1" (replacing the older one) and a new one begins.
//
// A line reads "<time> <agent> <step> <outcome>[ <detail>]": the RFC 3339 time, the agent
// id, "pull" or "push", "ok", "no-remote-branch" (a first sync) or the failure's kind word
// (sync_failure.h), and for a failure its log detail: mostly the line of git's error that
// says what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sync/sync_failure.h"
#include "vesk/git.h"
#include "vesk/result.h"

namespace vesk {

inline constexpr std::uintmax_t SYNC_LOG_LIMIT = std::uintmax_t{256} * 1024;

// The outcome of a pull that found no branch on the remote yet: an agent's first sync, whose
// push creates the branch. Neither "ok" nor a failure.
inline constexpr std::string_view NO_REMOTE_BRANCH_OUTCOME = "no-remote-branch";

enum class SyncStep { Pull, Push };

struct SyncLogEntry {
  std::string time;  // RFC 3339, UTC
  std::string agent_id;
  std::string step;     // "pull" or "push"
  std::string outcome;  // "ok", NO_REMOTE_BRANCH_OUTCOME or a failure kind
  std::string detail;   // empty when there is none (always for "ok")

  bool operator==(const SyncLogEntry&) const = default;
};

std::filesystem::path sync_log_path();          // home/sync.log
std::filesystem::path rotated_sync_log_path();  // home/sync.log.1

// One line without its line feed; a detail's line breaks become spaces.
std::string format_sync_log_line(const SyncLogEntry& entry);
// nullopt for a line that does not have the four leading fields.
std::optional<SyncLogEntry> parse_sync_log_line(std::string_view line);

// Appends one line to the log, rotating it first when it has grown past `limit`. Rotation and
// append happen under the log's lock ("locks/sync.log.lock"), so two writers never both
// rotate and no older line is lost to a second rotation. Never fails its caller: a log that
// cannot be written loses the line.
void append_sync_log(const SyncLogEntry& entry, std::uintmax_t limit = SYNC_LOG_LIMIT);

// Logs a pull or push of `branch` ("a-<id>": the id is the branch without "a-") with the
// current time.
void log_sync_step(std::string_view branch, SyncStep step, const Result<void, GitError>& outcome);

// Logs a failed pull or push of `branch`: the failure's kind word and its log detail.
void log_sync_failure(std::string_view branch, SyncStep step, const SyncFailure& failure);

// Logs a line of a pull or push of `branch` with the current time, an outcome word and its
// detail ("settled", "incomplete", ...).
void log_sync_line(std::string_view branch, SyncStep step, std::string outcome, std::string detail);

// The last `count` lines, the rotated file's first, oldest first. Never fails: missing files
// read as empty.
std::vector<std::string> read_sync_log_tail(std::size_t count);

// The time of the newest "push ok" line, from either file.
std::optional<std::string> last_successful_push_time();

}  // namespace vesk
