// The sync settings record and its home, the "sync" member of settings.json.
#include "vesk/sync_settings.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/json_text.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "vesk/atomic_file.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::pair<HookCommitSync, std::string_view> HOOK_COMMIT_TEXTS[] = {
    {HookCommitSync::Inline, "inline"},
    {HookCommitSync::Background, "background"},
};

// The file may hold a remote URL with a token in it.
constexpr fs::perms NEW_FILE_PERMISSIONS = fs::perms::owner_read | fs::perms::owner_write;

// The settings file's contents, or nullopt when it cannot be read or is not JSON. The raw
// bytes and the permission bits come back too, whenever the file could be read; so does the
// error of a read that failed.
struct SettingsFile {
  std::optional<std::string> bytes;
  std::optional<Json> value;
  std::optional<fs::perms> permissions;
  std::error_code read_error;  // none when the file was read or is missing
};

SettingsFile read_settings_file(const fs::path& path) {
  SettingsFile file;
  auto bytes = platform::read_whole_file(path);
  if (!bytes) {
    if (bytes.error() != std::errc::no_such_file_or_directory) file.read_error = bytes.error();
    return file;
  }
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

// The record's members, each once: its key in the "sync" object and its field, in the order a
// save writes them.
using SettingsMember =
    std::variant<SyncState SyncSettings::*, HookCommitSync SyncSettings::*,
                 std::optional<std::string> SyncSettings::*, std::uint32_t SyncSettings::*>;
struct SettingsField {
  std::string_view key;
  SettingsMember member;
};
const SettingsField SETTINGS_FIELDS[] = {
    {"state", &SyncSettings::state},
    {"remote_url", &SyncSettings::remote_url},
    {"last_prompted_ts", &SyncSettings::last_prompted_ts},
    {"remind_after_ts", &SyncSettings::remind_after_ts},
    {"acked_ts", &SyncSettings::acked_ts},
    {"consecutive_failures", &SyncSettings::consecutive_failures},
    {"recovered_aborts", &SyncSettings::recovered_aborts},
    {"last_failure_ts", &SyncSettings::last_failure_ts},
    {"last_failure_reason", &SyncSettings::last_failure_reason},
    {"next_retry_after_ts", &SyncSettings::next_retry_after_ts},
    {"hook_commits", &SyncSettings::hook_commits},
};

// A value stored as one of its words; false when it is no text, or no word `parse` knows.
template <typename Word>
bool read_word(const Json& value, Word& field, std::optional<Word> (*parse)(std::string_view)) {
  const auto word = value.is_string() ? parse(value.get<std::string>()) : std::nullopt;
  if (word) field = *word;
  return word.has_value();
}

// Reads one member's value into the record; false when the value breaks the rules.
bool read_member(const Json& value, SyncSettings& settings, const SettingsMember& member) {
  return std::visit(
      [&](auto field) {
        using Field = std::remove_reference_t<decltype(settings.*field)>;
        if constexpr (std::is_same_v<Field, SyncState>) {
          return read_word(value, settings.*field, parse_sync_state);
        } else if constexpr (std::is_same_v<Field, HookCommitSync>) {
          return read_word(value, settings.*field, parse_hook_commit_sync);
        } else if constexpr (std::is_same_v<Field, std::uint32_t>) {
          return read_counter(value, settings.*field);
        } else {
          return read_optional_text(value, settings.*field);
        }
      },
      member);
}

Json member_json(const SyncSettings& settings, const SettingsMember& member) {
  return std::visit(
      [&](auto field) {
        using Field = std::remove_cvref_t<decltype(settings.*field)>;
        if constexpr (std::is_same_v<Field, SyncState>) {
          return Json(std::string(sync_state_text(settings.*field)));
        } else if constexpr (std::is_same_v<Field, HookCommitSync>) {
          return Json(std::string(hook_commit_sync_text(settings.*field)));
        } else if constexpr (std::is_same_v<Field, std::uint32_t>) {
          return Json(settings.*field);
        } else {
          const std::optional<std::string>& text = settings.*field;
          return text ? Json(*text) : Json(nullptr);
        }
      },
      member);
}

// The record, or the member whose value breaks the rules: nullopt and `bad` set to it (empty
// when "sync" itself is not an object).
std::optional<SyncSettings> settings_from_json(const Json& sync, std::string& bad) {
  if (!sync.is_object()) return std::nullopt;
  SyncSettings settings;
  for (const auto& item : sync.items()) {
    const std::string& key = item.key();
    const auto field = std::find_if(std::begin(SETTINGS_FIELDS), std::end(SETTINGS_FIELDS),
                                    [&key](const SettingsField& f) { return f.key == key; });
    // Unknown keys are ignored; one bad known value discards the whole record.
    if (field != std::end(SETTINGS_FIELDS) && !read_member(item.value(), settings, field->member)) {
      bad = key;
      return std::nullopt;
    }
  }
  return settings;
}

Json settings_to_json(const SyncSettings& settings) {
  Json sync = Json::object();
  for (const SettingsField& field : SETTINGS_FIELDS) {
    sync[std::string(field.key)] = member_json(settings, field.member);
  }
  return sync;
}

// The largest part of a bad value a damage report quotes.
constexpr std::size_t MAX_QUOTED_VALUE = 60;

// The record the file holds, or the defaults with what is wrong with it.
SettingsReading reading_of(const fs::path& path, const SettingsFile& file) {
  SettingsReading reading;
  const auto read_as = [&](SettingsSource source, std::optional<std::string> cause = {}) {
    reading.source = source;
    if (cause) reading.damage = SettingsDamage{path, std::move(*cause)};
    return reading;
  };
  if (file.read_error) {
    if (file.read_error == std::errc::not_supported) {
      return read_as(SettingsSource::Unreadable, "is not a regular file");
    }
    return read_as(SettingsSource::Unreadable, "cannot be read: " + file.read_error.message());
  }
  if (!file.bytes) return read_as(SettingsSource::Missing);
  if (!file.value) return read_as(SettingsSource::NotJson, "is not valid JSON");
  if (!file.value->is_object()) return read_as(SettingsSource::NotJson, "is not a JSON object");
  const auto sync = file.value->find("sync");
  if (sync == file.value->end()) return read_as(SettingsSource::NoRecord);
  std::string bad;
  if (auto settings = settings_from_json(*sync, bad)) {
    reading.settings = std::move(*settings);
    return read_as(SettingsSource::File);
  }
  if (bad.empty()) {
    return read_as(SettingsSource::BadRecord,
                   "has a sync record vesk cannot read (it is not a JSON object)");
  }
  const auto compact = [](const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  std::string value = compact((*sync)[bad]);
  if (value.size() > MAX_QUOTED_VALUE) value = value.substr(0, MAX_QUOTED_VALUE) + "...";
  return read_as(SettingsSource::BadRecord,
                 "has a sync record vesk cannot read (" + compact(Json(bad)) + ": " + value + ")");
}

SyncSettings settings_in(const fs::path& path, const SettingsFile& file) {
  return reading_of(path, file).settings;
}

fs::path backup_path_of(const fs::path& path) {
  fs::path backup = path;
  backup += ".bak";
  return backup;
}

// The damaged file goes aside before it is replaced: a hand edit with one typo is not lost.
// One that can be read is copied (a link to it stays a link); one that cannot is moved.
Result<void, std::error_code> keep_damaged_aside(const fs::path& target, const SettingsFile& file,
                                                 fs::perms permissions) {
  const fs::path aside = damaged_settings_path(target, now_timestamp());
  if (file.bytes) return replace_file_contents(aside, *file.bytes, permissions);
  const auto info = platform::file_info(target, platform::LinkMode::NoFollow);
  // Nothing there, or a directory, which no save can replace anyway.
  if (!info.ok() || info.value().kind == platform::FileKind::Directory) return {};
  std::error_code ec;
  fs::rename(target, aside, ec);
  if (ec) return make_error(ec);
  return {};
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
  remove_stale_temporaries_of(path);
  // Earlier versions kept a broken file as settings.json.bak.
  remove_stale_temporaries_of(backup_path_of(path));

  // A file that could not be read (or a FIFO or device in its place) is replaced like a
  // missing one, once it is kept aside.
  const fs::perms permissions = file.permissions.value_or(NEW_FILE_PERMISSIONS);
  if (reading_of(path, file).damage) {
    if (auto kept = keep_damaged_aside(path, file, permissions); !kept) return kept;
  }
  Json root = Json::object();
  if (file.value && file.value->is_object()) root = std::move(*file.value);
  // operator[] on ordered_json keeps an existing member in its place and appends a new one.
  root["sync"] = settings_to_json(settings);

  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  // The rename replaces whatever is at `path`, a link included, never a link's target.
  return replace_file_contents(path, pretty_json_text(root), permissions);
}

}  // namespace

void forget_failures(SyncSettings& settings) {
  settings.consecutive_failures = 0;
  settings.last_failure_ts.reset();
  settings.last_failure_reason.reset();
  settings.next_retry_after_ts.reset();
}

std::string_view enable_sync_command(bool url_stored) {
  return url_stored ? ENABLE_SYNC_AGAIN_COMMAND : ENABLE_SYNC_COMMAND;
}

std::string_view hook_commit_sync_text(HookCommitSync mode) {
  for (const auto& [value, text] : HOOK_COMMIT_TEXTS) {
    if (value == mode) return text;
  }
  return "inline";
}

std::optional<HookCommitSync> parse_hook_commit_sync(std::string_view text) {
  for (const auto& [value, mode_text] : HOOK_COMMIT_TEXTS) {
    if (mode_text == text) return value;
  }
  return std::nullopt;
}

SyncSettings load_sync_settings() {
  const fs::path path = settings_path();
  return settings_in(path, read_settings_file(path));
}

SettingsReading read_sync_settings() {
  const fs::path path = settings_path();
  return reading_of(path, read_settings_file(path));
}

fs::path damaged_settings_path(const fs::path& settings, std::string_view timestamp) {
  // "2025-03-04T05:06:07Z" as "20250304T050607Z": no colon, which Windows names cannot hold.
  std::string stamp;
  for (const char c : timestamp) {
    if (c != '-' && c != ':') stamp += c;
  }
  fs::path aside = settings;
  aside += ".damaged-" + stamp;
  return aside;
}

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
  const SettingsReading before = reading_of(path, file);
  SyncSettings settings = before.settings;
  change(settings);
  // A record that reads well and did not change is left as it is: the books of a sync of many
  // agents note one success after another.
  if (settings == before.settings && !before.damage && file.value && file.value->is_object() &&
      file.value->contains("sync")) {
    return settings;
  }
  auto saved = write_settings(path, std::move(file), settings);
  if (!saved) return make_error(saved.error());
  return settings;
}

std::string sync_settings_json(const SyncSettings& settings) {
  return pretty_json_text(settings_to_json(settings));
}

}  // namespace vesk
