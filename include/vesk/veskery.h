// The data home: where it is, the paths and branch names under it, atomic file replacement,
// timestamps, and the sync settings stored in settings.json.
//
// Nothing here is cached: every call reads ZEM_HOME and the disk afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "vesk/result.h"

namespace vesk {

namespace fs = std::filesystem;

// The one exception the library throws: the data home cannot be set up. what() is the
// fixed message, ": " and a short cause. Nothing in the library catches it.
class DataHomeFatal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ZEM_HOME when usable (present, text, not empty), else the platform default; created with
// all missing parents when absent, and made owner-only (an existing home is tightened, with
// settings.json, the sync log and the seed's git configuration; a shared directory such as
// /tmp, with its sticky bit, is left alone). Throws DataHomeFatal
// when it cannot be created, and with DATA_HOME_UNUSABLE, the path and the cause when it is
// not a directory, cannot be written, or its "locks" directory cannot be written.
fs::path data_home();

inline constexpr std::string_view DATA_HOME_UNUSABLE = "Data home is not usable";

// The platform's default data home. Throws DataHomeFatal when it cannot be determined.
fs::path default_data_home();

fs::path veskery_dir();    // home/veskery, created when missing
fs::path tracked_dir();    // home/psyches/tracked, created when missing
fs::path settings_path();  // home/settings.json (the file itself is not touched)
fs::path seed_dir();       // tracked/seed
fs::path agent_dir(std::string_view agent_id);               // tracked/agents/<id>
fs::path project_dir(std::string_view project_name);         // tracked/projects/<name>
fs::path agent_info_path(std::string_view agent_id);         // agent_dir/info.json
fs::path legacy_agent_dir(std::string_view agent_id);        // veskery/<id>
fs::path legacy_agent_info_path(std::string_view agent_id);  // veskery/<id>/info.json

// An agent id or project name: one or more of A-Z a-z 0-9 _ -, so always one path element.
bool is_valid_id(std::string_view text);

std::string agent_branch(std::string_view agent_id);        // "a-" + id
std::string project_branch(std::string_view project_name);  // "p-" + name

// Path as text (invalid parts as U+FFFD), backslashes turned into slashes, and a leading
// "//?/" verbatim prefix removed.
std::string slash_path_text(const fs::path& path);
std::string slash_text(std::string_view path_text);  // the same rule on text

// Path as text for messages: the platform's own separators, invalid parts as U+FFFD.
std::string display_path_text(const fs::path& path);

// Replaces target's contents through a temporary sibling of its own (unique to this writer,
// owner-only, flushed to disk, removed on failure), so a reader sees the old file or the
// whole new one and writers at the same moment never mix their bytes. On failure returns the
// error of the step that failed.
Result<void, std::error_code> write_atomic(const fs::path& target, std::string_view contents);

// ---- Timestamps: UTC, RFC 3339, whole seconds, suffix Z, always twenty characters. ----

std::string now_timestamp();
std::string format_timestamp(std::chrono::system_clock::time_point time);
// Seconds since the epoch as git prints them ("%ct"), as a timestamp; "" when unreadable.
std::string timestamp_from_unix_text(std::string_view unix_seconds);
// Reads RFC 3339 with any offset ("Z", "z", "+02:00", fractions allowed). Anything else, or a
// time the system clock cannot hold, gives nullopt.
std::optional<std::chrono::system_clock::time_point> parse_timestamp(std::string_view text);

// ---- Sync settings: the "sync" member of settings.json. ----

enum class SyncState { Unset, Enabled, Declined, RemindLater, Failing };

std::string_view sync_state_text(SyncState state);
std::optional<SyncState> parse_sync_state(std::string_view text);

struct SyncSettings {
  SyncState state = SyncState::Unset;
  std::optional<std::string> remote_url;
  std::optional<std::string> last_prompted_ts;
  std::optional<std::string> remind_after_ts;
  std::optional<std::string> acked_ts;
  std::uint32_t consecutive_failures = 0;
  std::uint32_t recovered_aborts = 0;
  std::optional<std::string> last_failure_ts;
  std::optional<std::string> last_failure_reason;
  std::optional<std::string> next_retry_after_ts;

  bool operator==(const SyncSettings&) const = default;
};

// How long a change to settings.json waits for another process's change to finish.
inline constexpr std::chrono::seconds SETTINGS_LOCK_WAIT{10};

// Never fails: every problem with the file gives the default record. Takes no lock: saves
// replace the file by a rename, so a load sees the old file or the new one, never a mix.
// A settings.json that is not a regular file (a FIFO, a device) reads as unreadable.
SyncSettings load_sync_settings();

// Every save and update holds an exclusive lock on <data home>/locks/settings.json.lock
// from reading the file to replacing it, waiting at most SETTINGS_LOCK_WAIT for it; a lock
// not had in time fails with errc::timed_out and writes nothing. The lock belongs to the
// open file, so it also excludes other threads of this process.
//
// A save replaces the "sync" member and keeps every other member in its place. It writes a
// uniquely named, fsync'd temporary file and renames it over settings.json, so readers and
// crashes never see a partial file; temporary files that a killed save left are removed.
// The new file keeps the old one's permission bits (a first one is owner-only, as it may
// hold a remote URL with a token in it). When settings.json is a symbolic link, the file it
// leads to is replaced and the link stays. A file that is not a JSON object is first copied
// to settings.json.bak, with its permission bits, then replaced by one holding only "sync";
// if that copy fails, the save fails and changes nothing.

// Saves `settings` as the whole "sync" member: whatever another process changed since this
// one loaded the record is overwritten. Prefer update_sync_settings to change a few fields.
Result<void, std::error_code> save_sync_settings(const SyncSettings& settings);

// One locked read-modify-write: loads the record, lets `change` edit it, saves it, and
// returns the record as saved. No change made meanwhile by another thread or process is
// lost. On failure nothing is written. `change` runs under the lock, so it must be quick and
// must not save or update the settings itself (that would wait for its own lock).
Result<SyncSettings, std::error_code> update_sync_settings(
    const std::function<void(SyncSettings&)>& change);

// The record as the JSON text written under "sync" (two-space indent); for `vesk sync status`.
std::string sync_settings_json(const SyncSettings& settings);

}  // namespace vesk
