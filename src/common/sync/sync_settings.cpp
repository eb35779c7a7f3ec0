// The sync settings record and its home, the "sync" member of settings.json.
#include "vesk/sync_settings.h"

#include <limits>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "vesk/atomic_file.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::pair<SyncState, std::string_view> STATE_TEXTS[] = {
    {SyncState::Unset, "unset"},       {SyncState::Enabled, "enabled"},
    {SyncState::Declined, "declined"}, {SyncState::RemindLater, "remind-later"},
    {SyncState::Failing, "failing"},
};

// The file may hold a remote URL with a token in it.
constexpr fs::perms NEW_FILE_PERMISSIONS = fs::perms::owner_read | fs::perms::owner_write;

// The settings file's contents, or nullopt when it cannot be read or is not JSON. The raw
// bytes and the permission bits come back too, whenever the file could be read.
struct SettingsFile {
  std::optional<std::string> bytes;
  std::optional<Json> value;
  std::optional<fs::perms> permissions;
};

SettingsFile read_settings_file(const fs::path& path) {
  SettingsFile file;
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return file;
  file.value = parse_json_text(bytes.value());
  file.bytes = std::move(bytes).value();
  if (auto permissions = platform::file_permissions(path)) file.permissions = permissions.value();
  return file;
}

// Reads one optional text field into `field`; false when the value breaks the rules.
bool read_optional_text(const Json& value, std::optional<std::string>& field) {
  if (value.is_null()) {
    field.reset();
    return true;
  }
  if (!value.is_string()) return false;
  field = value.get<std::string>();
  return true;
}

// Counters are whole numbers in [0, 4294967295]; 1.0 is a fraction here, not an integer.
bool read_counter(const Json& value, std::uint32_t& field) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > MAX) return false;
    field = static_cast<std::uint32_t>(n);
    return true;
  }
  if (value.is_number_integer()) {  // only "-0" and negatives arrive here
    const auto n = value.get<std::int64_t>();
    if (n < 0) return false;
    field = static_cast<std::uint32_t>(n);
    return true;
  }
  return false;
}

std::optional<SyncSettings> settings_from_json(const Json& sync) {
  if (!sync.is_object()) return std::nullopt;
  SyncSettings settings;
  for (const auto& [key, value] : sync.items()) {
    bool ok = true;
    if (key == "state") {
      const auto state =
          value.is_string() ? parse_sync_state(value.get<std::string>()) : std::nullopt;
      ok = state.has_value();
      if (ok) settings.state = *state;
    } else if (key == "remote_url") {
      ok = read_optional_text(value, settings.remote_url);
    } else if (key == "last_prompted_ts") {
      ok = read_optional_text(value, settings.last_prompted_ts);
    } else if (key == "remind_after_ts") {
      ok = read_optional_text(value, settings.remind_after_ts);
    } else if (key == "acked_ts") {
      ok = read_optional_text(value, settings.acked_ts);
    } else if (key == "consecutive_failures") {
      ok = read_counter(value, settings.consecutive_failures);
    } else if (key == "recovered_aborts") {
      ok = read_counter(value, settings.recovered_aborts);
    } else if (key == "last_failure_ts") {
      ok = read_optional_text(value, settings.last_failure_ts);
    } else if (key == "last_failure_reason") {
      ok = read_optional_text(value, settings.last_failure_reason);
    } else if (key == "next_retry_after_ts") {
      ok = read_optional_text(value, settings.next_retry_after_ts);
    }
    // Unknown keys are ignored; one bad known value discards the whole record.
    if (!ok) return std::nullopt;
  }
  return settings;
}

Json optional_text_json(const std::optional<std::string>& field) {
  return field ? Json(*field) : Json(nullptr);
}

Json settings_to_json(const SyncSettings& settings) {
  Json sync = Json::object();
  sync["state"] = std::string(sync_state_text(settings.state));
  sync["remote_url"] = optional_text_json(settings.remote_url);
  sync["last_prompted_ts"] = optional_text_json(settings.last_prompted_ts);
  sync["remind_after_ts"] = optional_text_json(settings.remind_after_ts);
  sync["acked_ts"] = optional_text_json(settings.acked_ts);
  sync["consecutive_failures"] = settings.consecutive_failures;
  sync["recovered_aborts"] = settings.recovered_aborts;
  sync["last_failure_ts"] = optional_text_json(settings.last_failure_ts);
  sync["last_failure_reason"] = optional_text_json(settings.last_failure_reason);
  sync["next_retry_after_ts"] = optional_text_json(settings.next_retry_after_ts);
  return sync;
}

SyncSettings settings_in(const SettingsFile& file) {
  if (!file.value || !file.value->is_object()) return {};
  const auto sync = file.value->find("sync");
  if (sync == file.value->end()) return {};
  return settings_from_json(*sync).value_or(SyncSettings{});
}

fs::path backup_path_of(const fs::path& path) {
  fs::path backup = path;
  backup += ".bak";
  return backup;
}

// Beside agent locks ("<id>.lock"); an id never holds a dot, so the names cannot meet.
fs::path settings_lock_path() { return HomeLayout{data_home()}.locks() / "settings.json.lock"; }

Result<platform::FileLock, std::error_code> lock_settings() {
  auto lock = platform::FileLock::acquire_within(settings_lock_path(), SETTINGS_LOCK_WAIT);
  if (!lock) return make_error(lock.error());
  if (!lock.value()) return make_error(std::make_error_code(std::errc::timed_out));
  return std::move(*lock.value());
}

// The save itself. REQUIRES: the settings lock is held, and `file` was read under it.
Result<void, std::error_code> write_settings(const fs::path& path, SettingsFile file,
                                             const SyncSettings& settings) {
  const fs::path backup = backup_path_of(path);
  remove_stale_temporaries_of(path);
  remove_stale_temporaries_of(backup);

  // A file that could not be read (or a FIFO or device in its place) is replaced like a
  // missing one.
  const fs::perms permissions = file.permissions.value_or(NEW_FILE_PERMISSIONS);
  Json root = Json::object();
  if (file.value && file.value->is_object()) {
    root = std::move(*file.value);
  } else if (file.bytes) {
    // The file is about to be replaced by one holding only "sync"; keep what the user had
    // (perhaps a hand edit with one typo) beside it rather than destroy it.
    auto kept = replace_file_contents(backup, *file.bytes, permissions);
    if (!kept) return kept;
  }
  // operator[] on ordered_json keeps an existing member in its place and appends a new one.
  root["sync"] = settings_to_json(settings);

  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  // The rename replaces whatever is at `path`, a link included, never a link's target.
  return replace_file_contents(path, pretty_json_text(root), permissions);
}

}  // namespace

std::string_view sync_state_text(SyncState state) {
  for (const auto& [value, text] : STATE_TEXTS) {
    if (value == state) return text;
  }
  return "unset";
}

std::optional<SyncState> parse_sync_state(std::string_view text) {
  for (const auto& [value, state_text] : STATE_TEXTS) {
    if (state_text == text) return value;
  }
  return std::nullopt;
}

SyncSettings load_sync_settings() { return settings_in(read_settings_file(settings_path())); }

Result<void, std::error_code> save_sync_settings(const SyncSettings& settings) {
  const fs::path path = settings_path();
  auto lock = lock_settings();
  if (!lock) return make_error(lock.error());
  return write_settings(path, read_settings_file(path), settings);
}

Result<SyncSettings, std::error_code> update_sync_settings(
    const std::function<void(SyncSettings&)>& change) {
  const fs::path path = settings_path();
  auto lock = lock_settings();
  if (!lock) return make_error(lock.error());
  SettingsFile file = read_settings_file(path);
  SyncSettings settings = settings_in(file);
  change(settings);
  auto saved = write_settings(path, std::move(file), settings);
  if (!saved) return make_error(saved.error());
  return settings;
}

std::string sync_settings_json(const SyncSettings& settings) {
  return pretty_json_text(settings_to_json(settings));
}

}  // namespace vesk
