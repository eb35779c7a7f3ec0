// The sync settings record and its home, the "sync" member of settings.json.
#include <limits>
#include <random>

#include "common/json_text.h"
#include "common/veskery.h"
#include "platform/file_io.h"

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::pair<SyncState, std::string_view> kStateTexts[] = {
    {SyncState::Unset, "unset"},       {SyncState::Enabled, "enabled"},
    {SyncState::Declined, "declined"}, {SyncState::RemindLater, "remind-later"},
    {SyncState::Failing, "failing"},
};

// The settings file's contents, or nullopt when it cannot be read or is not JSON. The raw
// bytes come back too, whenever the file could be read.
struct SettingsFile {
  std::optional<std::string> bytes;
  std::optional<Json> value;
};

SettingsFile read_settings_file(const fs::path& path) {
  SettingsFile file;
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return file;
  file.value = parse_json_text(bytes.value());
  file.bytes = std::move(bytes).value();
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
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > kMax) return false;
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

// Replaces `target` with `contents` through a temporary sibling whose name no other writer
// (thread or process) can share, so concurrent writers never mix their bytes and readers
// see the old file or a whole new one. The temporary file never outlives a failure.
Result<void, std::error_code> replace_file(const fs::path& target, std::string_view contents) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t tag = (std::uint64_t{random()} << 32) ^ random();
    fs::path temp = target;
    temp +=
        "." + std::to_string(platform::current_process_id()) + "." + std::to_string(tag) + ".tmp";
    auto written = platform::write_file_synced(temp, contents, platform::CreateMode::CreateNew);
    std::error_code ec;
    if (!written) {
      if (written.error() == std::errc::file_exists && attempt < 8) continue;
      if (written.error() != std::errc::file_exists) fs::remove(temp, ec);
      return make_error(written.error());
    }
    fs::rename(temp, target, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return make_error(ec);
    }
    platform::sync_directory(target.parent_path());
    return {};
  }
}

}  // namespace

std::string_view sync_state_text(SyncState state) {
  for (const auto& [value, text] : kStateTexts) {
    if (value == state) return text;
  }
  return "unset";
}

std::optional<SyncState> parse_sync_state(std::string_view text) {
  for (const auto& [value, state_text] : kStateTexts) {
    if (state_text == text) return value;
  }
  return std::nullopt;
}

SyncSettings load_sync_settings() {
  const SettingsFile file = read_settings_file(settings_path());
  if (!file.value || !file.value->is_object()) return {};
  const auto sync = file.value->find("sync");
  if (sync == file.value->end()) return {};
  return settings_from_json(*sync).value_or(SyncSettings{});
}

Result<void, std::error_code> save_sync_settings(const SyncSettings& settings) {
  const fs::path path = settings_path();
  SettingsFile file = read_settings_file(path);

  Json root = Json::object();
  if (file.value && file.value->is_object()) {
    root = std::move(*file.value);
  } else if (file.bytes) {
    // The file is about to be replaced by one holding only "sync"; keep what the user had
    // (perhaps a hand edit with one typo) beside it rather than destroy it.
    fs::path backup = path;
    backup += ".bak";
    auto kept = replace_file(backup, *file.bytes);
    if (!kept) return kept;
  }
  // operator[] on ordered_json keeps an existing member in its place and appends a new one.
  root["sync"] = settings_to_json(settings);

  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  return replace_file(path, pretty_json_text(root));
}

Result<SyncSettings, std::error_code> update_sync_settings(
    const std::function<void(SyncSettings&)>& change) {
  SyncSettings settings = load_sync_settings();
  change(settings);
  auto saved = save_sync_settings(settings);
  if (!saved.ok()) return make_error(saved.error());
  return settings;
}

std::string sync_settings_json(const SyncSettings& settings) {
  return pretty_json_text(settings_to_json(settings));
}

}  // namespace vesk
