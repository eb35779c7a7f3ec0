// The sync settings: the "sync" member of settings.json in the data home.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vesk/result.h"

namespace vesk {

enum class SyncState { Unset, Enabled, Declined, RemindLater, Failing };

std::string_view sync_state_text(SyncState state);
std::optional<SyncState> parse_sync_state(std::string_view text);

// The command that turns sync on, as messages name it: with "--remote URL" where no URL is
// stored or another one is meant, alone where one is stored, since enabling keeps it.
inline constexpr std::string_view ENABLE_SYNC_COMMAND = "vesk sync enable --remote URL";
inline constexpr std::string_view ENABLE_SYNC_AGAIN_COMMAND = "vesk sync enable";
std::string_view enable_sync_command(bool url_stored);

// How a commit made by a host's hook (`vesk commit --hook`) syncs: before the commit returns,
// as every other commit does, or handed to a detached background process. Stored as
// "hook_commits": "inline" or "background"; a record without the key is Inline.
enum class HookCommitSync { Inline, Background };

std::string_view hook_commit_sync_text(HookCommitSync mode);
std::optional<HookCommitSync> parse_hook_commit_sync(std::string_view text);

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
  HookCommitSync hook_commits = HookCommitSync::Inline;

  bool operator==(const SyncSettings&) const = default;
};

// Forgets the failures the record keeps: their count, the last one's time and reason, and the
// wait before the next try. After a sync that went through, and when sync is enabled anew.
void forget_failures(SyncSettings& settings);

// How long a change to settings.json waits for another process's change to finish.
inline constexpr std::chrono::seconds SETTINGS_LOCK_WAIT{10};

// Never fails: every problem with the file gives the default record. Takes no lock: saves
// replace the file by a rename, so a load sees the old file or the new one, never a mix.
// A settings.json that is not a regular file (a FIFO, a device) reads as unreadable.
SyncSettings load_sync_settings();

// Why a settings.json that is there gives no record: it cannot be read, is not JSON, or holds
// a "sync" member that breaks the rules. The record then reads as the defaults (sync unset).
struct SettingsDamage {
  std::filesystem::path path;
  // What is wrong, worded to follow the file's name: "is not valid JSON", "is not a JSON
  // object", "has a sync record vesk cannot read (\"consecutive_failures\": -1)", "cannot be
  // read: Permission denied".
  std::string cause;

  bool operator==(const SettingsDamage&) const = default;
};

// Where a read of the settings found its record.
enum class SettingsSource {
  File,        // the "sync" member of settings.json
  NoRecord,    // settings.json is a JSON object without a "sync" member: the defaults
  Missing,     // there is no settings.json: sync was never set up, the defaults
  Unreadable,  // settings.json cannot be read, or is not a regular file: the defaults
  NotJson,     // settings.json is not valid JSON, or not a JSON object: the defaults
  BadRecord,   // its "sync" member breaks the rules: the defaults
};

// The record as load_sync_settings gives it, where it came from, and the damage that made it
// the defaults.
struct SettingsReading {
  SyncSettings settings;
  SettingsSource source = SettingsSource::Missing;
  // Present exactly for Unreadable, NotJson and BadRecord.
  std::optional<SettingsDamage> damage;
};

SettingsReading read_sync_settings();

// Where a save keeps a damaged settings.json before it replaces it:
// "settings.json.damaged-<UTC time as 20250304T050607Z>" beside it.
std::filesystem::path damaged_settings_path(const std::filesystem::path& settings,
                                            std::string_view timestamp);

// Every save and update holds an exclusive lock on <data home>/locks/settings.json.lock
// from reading the file to replacing it, waiting at most SETTINGS_LOCK_WAIT for it; a lock
// not had in time fails with errc::timed_out and writes nothing. The lock belongs to the
// open file, so it also excludes other threads of this process.
//
// A save replaces the "sync" member and keeps every other member in its place. It writes a
// uniquely named, fsync'd temporary file and renames it over settings.json, so readers and
// crashes never see a partial file; temporary files that a killed save left are removed.
// The new file keeps the old one's permission bits (a first one is owner-only, as it may
// hold a remote URL with a token in it). A symbolic link in its place is never written
// through: data_home() refuses it, and the rename would replace the link itself. A damaged
// file (SettingsDamage) is first kept aside as damaged_settings_path, with its permission
// bits (copied; one that cannot be read is moved there), then replaced: one that is not a
// JSON object by one holding only "sync", one with a broken "sync" member keeps its other
// members; if keeping it aside fails, the save fails and changes nothing.

// Saves `settings` as the whole "sync" member: whatever another process changed since this
// one loaded the record is overwritten. Prefer update_sync_settings to change a few fields.
Result<void, std::error_code> save_sync_settings(const SyncSettings& settings);

// One locked read-modify-write: loads the record, lets `change` edit it, saves it (unless
// nothing changed in a record that reads well), and returns the record as saved. No change made
// meanwhile by another thread or process is lost. On failure nothing is written. `change` runs
// under the lock, so it must be quick and must not save or update the settings itself (that would
// wait for its own lock).
Result<SyncSettings, std::error_code> update_sync_settings(
    const std::function<void(SyncSettings&)>& change);

// The record as the JSON text written under "sync" (two-space indent); for `vesk sync status`.
std::string sync_settings_json(const SyncSettings& settings);

}  // namespace vesk
