// Fuzzes the sync settings loader with settings.json contents in a data home of its own.
// Whatever the file holds, the record loaded from it saves and loads back unchanged, the
// save keeps every other member in its place (or backs up a file that is not an object),
// and a record holding any UTF-8 text survives a save and a load.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "common/json_text.h"
#include "fuzz_check.h"
#include "platform/file_io.h"
#include "vesk/sync_settings.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using vesk::fuzz::require;

// One data home for the whole run, so an input costs a file write and two saves, not a
// new directory tree. Removed when the process ends normally.
class FuzzDataHome {
 public:
  FuzzDataHome() {
    std::string pattern = (fs::temp_directory_path() / "vesk-settings-fuzz-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "a temporary data home can be made");
    path_ = pattern;
    require(setenv("ZEM_HOME", path_.c_str(), /*overwrite=*/1) == 0, "ZEM_HOME can be set");
  }
  ~FuzzDataHome() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  FuzzDataHome(const FuzzDataHome&) = delete;
  FuzzDataHome& operator=(const FuzzDataHome&) = delete;

  fs::path settings() const { return path_ / "settings.json"; }
  fs::path path() const { return path_; }

 private:
  fs::path path_;
};

const FuzzDataHome& data_home() {
  static const FuzzDataHome home;
  return home;
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(out.good(), "the input can be written to settings.json");
}

std::string read_bytes(const fs::path& path) {
  auto bytes = vesk::platform::read_whole_file(path);
  require(bytes.ok(), "a saved settings.json can be read");
  return std::move(bytes).value();
}

// The copies of damaged files a save kept aside ("settings.json.damaged-<time>"), removed:
// the next input starts with none.
std::vector<std::string> take_damaged_copies(const fs::path& home) {
  std::vector<std::string> copies;
  for (const fs::directory_entry& entry : fs::directory_iterator(home)) {
    if (entry.path().filename().string().starts_with("settings.json.damaged-")) {
      copies.push_back(read_bytes(entry.path()));
      fs::remove(entry.path());
    }
  }
  return copies;
}

// The members of `before` keep their order and values; "sync" keeps its place or comes last.
void check_other_members_kept(const Json& before, const Json& after) {
  auto kept = after.begin();
  for (auto member = before.begin(); member != before.end(); ++member, ++kept) {
    require(kept != after.end() && kept.key() == member.key(), "every member keeps its place");
    if (member.key() != "sync") require(*kept == *member, "every other member keeps its value");
  }
  if (kept != after.end()) {
    require(kept.key() == "sync" && std::next(kept) == after.end(), "a new sync member comes last");
  }
}

void check_load_save_load(std::string_view input) {
  const FuzzDataHome& home = data_home();
  write_bytes(home.settings(), input);
  const auto before = vesk::parse_json_text(input);

  const vesk::SyncSettings loaded = vesk::load_sync_settings();
  require(vesk::save_sync_settings(loaded).ok(), "the loaded record can be saved");
  require(vesk::load_sync_settings() == loaded, "load, save, load gives the same record");

  const auto after = vesk::parse_json_text(read_bytes(home.settings()));
  require(after.has_value() && after->is_object(), "a saved settings.json is a JSON object");
  const std::vector<std::string> copies = take_damaged_copies(home.path());
  if (before && before->is_object()) {
    check_other_members_kept(*before, *after);
  } else {
    require(copies.size() == 1 && copies.front() == input,
            "a file that is not an object is kept aside before it is replaced");
  }
}

// Texts are written with JSON escaping and read back; only valid UTF-8 can come back as is.
void check_text_survives(std::string_view input) {
  if (!vesk::is_valid_utf8(input)) return;
  vesk::SyncSettings record = vesk::load_sync_settings();
  record.state = vesk::SyncState::Failing;
  record.last_failure_reason = std::string(input);
  record.consecutive_failures = static_cast<std::uint32_t>(input.size());
  require(vesk::save_sync_settings(record).ok(), "a record with any text can be saved");
  require(vesk::load_sync_settings() == record, "any UTF-8 text loads back as saved");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vesk::fuzz::input_text(data, size);
  check_load_save_load(input);
  check_text_survives(input);
  std::error_code ignored;
  fs::remove(data_home().settings(), ignored);
  (void)take_damaged_copies(data_home().path());
  return 0;
}
