// Tests of the sync settings record: loading with its fallbacks, saving into a shared
// settings.json, the exact file layout, saves that race or replace a broken file, locked
// updates, and what a save keeps of the file (permission bits, a symbolic link).
#include "vesk/sync_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "common/json_text.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "support/full_file_system.h"
#include "support/symlink.h"
#include "support/test_support.h"
#include "vesk/path_text.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

using test::read_file;
using test::ScopedDataHome;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The exact bytes a save of the default record writes into an empty home. The keys stand in the
// order of SETTINGS_FIELDS, so a field added, moved or renamed there must change here too. An
// unset text is null, not an absent key, and no newline follows the last brace.
const char DEFAULT_FILE[] =
    "{\n"
    "  \"sync\": {\n"
    "    \"state\": \"unset\",\n"
    "    \"remote_url\": null,\n"
    "    \"last_prompted_ts\": null,\n"
    "    \"remind_after_ts\": null,\n"
    "    \"acked_ts\": null,\n"
    "    \"consecutive_failures\": 0,\n"
    "    \"recovered_aborts\": 0,\n"
    "    \"last_failure_ts\": null,\n"
    "    \"last_failure_reason\": null,\n"
    "    \"next_retry_after_ts\": null,\n"
    "    \"hook_commits\": \"inline\"\n"
    "  }\n"
    "}";

// The default "sync" object as it stands in the file, one level deep.
std::string default_sync_member_text() {
  // Cut out of DEFAULT_FILE rather than spelled out again, so the expected layout has one home and
  // tests that embed the member follow any change to it.
  const std::string file = DEFAULT_FILE;
  // The search starts at index 1 to pass the root's own brace at index 0, so it stops at the brace
  // that opens the "sync" object.
  const std::size_t open = file.find('{', 1);
  return file.substr(open, file.size() - 2 - open);  // up to the "\n}" that closes the file
}

// The same object at the top level: every line two spaces less indented.
std::string default_sync_object_text() {
  std::string text = default_sync_member_text();
  // Each match is a newline with at least two spaces after it. Stepping pos past that newline
  // matters: a line indented by four spaces still matches after losing two, and without the step
  // it would lose the other two as well.
  for (std::size_t pos = 0; (pos = text.find("\n  ", pos)) != std::string::npos; ++pos) {
    text.erase(pos + 1, 2);
  }
  return text;
}

// The entries of the data home, but for the directory of lock files.
std::vector<fs::path> entries_beside_locks(const fs::path& home) {
  // The locks directory is left out because taking the settings lock puts a file there, whether or
  // not the save then succeeds. What remains is what a save itself leaves behind: the settings
  // file, copies set aside, and temporaries.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(home)) {
    if (entry.path().filename() != "locks") entries.push_back(entry.path());
  }
  // A directory iterator gives no fixed order, so the list is sorted before tests compare it with
  // an expected one.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The copies of damaged files that saves kept beside settings.json, oldest name first.
std::vector<fs::path> damaged_copies(const fs::path& home) {
  // Finds the copies by the prefix that damaged_settings_path puts before the stamp. Stamps have a
  // fixed width with the largest unit first, so sorting by name is also sorting by time.
  std::vector<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(home)) {
    if (entry.path().filename().string().starts_with("settings.json.damaged-")) {
      copies.push_back(entry.path());
    }
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

// A record in which every field differs from its default, so a field dropped or swapped on the way
// to the file or back makes the comparison with the loaded record fail.
SyncSettings full_record() {
  SyncSettings s;
  s.state = SyncState::RemindLater;
  // The URL holds what JSON text has to treat with care: a two-byte UTF-8 letter, double quotes, a
  // backslash and a tab.
  s.remote_url = "https://example.com/r\xC3\xA9po.git?a=\"b\"\\c\t";
  s.last_prompted_ts = "2025-03-04T05:06:07Z";
  s.remind_after_ts = "2025-03-05T05:06:07Z";
  // An empty text is a value, not an absent one: member_json writes it as "" and reserves null for
  // nullopt, and read_optional_text keeps the two apart.
  s.acked_ts = "";
  // The largest value read_counter accepts; one more is refused as out of range.
  s.consecutive_failures = 4294967295u;
  s.recovered_aborts = 7;
  s.last_failure_ts = "2025-03-04T05:06:08Z";
  s.last_failure_reason = "remote-missing";
  s.next_retry_after_ts = "2025-03-04T06:06:08Z";
  s.hook_commits = HookCommitSync::Background;
  return s;
}

// Checks the word table in both directions, so the text a save writes for a state is the text a
// load turns back into that state.
TEST(SyncState, HasOneExactTextPerValue) {
  const std::pair<SyncState, std::string> cases[] = {
      {SyncState::Unset, "unset"},       {SyncState::Enabled, "enabled"},
      {SyncState::Declined, "declined"}, {SyncState::RemindLater, "remind-later"},
      {SyncState::Failing, "failing"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(sync_state_text(state), text);
    EXPECT_EQ(parse_sync_state(text), state);
  }
  // Near misses: another letter case, an unknown word, an underscore for the hyphen, a leading
  // space and no text. Words are matched exactly, with no trimming or case folding.
  for (const char* text : {"Enabled", "paused", "remind_later", " unset", ""}) {
    EXPECT_EQ(parse_sync_state(text), std::nullopt) << text;
  }
  EXPECT_EQ(SyncSettings{}.state, SyncState::Unset);
}

// The default matters as much as the words: a stored record without "hook_commits" keeps the value
// of a fresh SyncSettings, so that value decides how older records behave.
TEST(HookCommitSync, HasOneExactTextPerValueAndIsInlineByDefault) {
  const std::pair<HookCommitSync, std::string> cases[] = {
      {HookCommitSync::Inline, "inline"},
      {HookCommitSync::Background, "background"},
  };
  for (const auto& [mode, text] : cases) {
    EXPECT_EQ(hook_commit_sync_text(mode), text);
    EXPECT_EQ(parse_hook_commit_sync(text), mode);
  }
  for (const char* text : {"Background", "later", " inline", ""}) {
    EXPECT_EQ(parse_hook_commit_sync(text), std::nullopt) << text;
  }
  EXPECT_EQ(SyncSettings{}.hook_commits, HookCommitSync::Inline);
}

// Compares whole records instead of single fields, which catches both a failure field left behind
// and an unrelated field cleared by mistake.
TEST(SyncSettingsRecord, ForgettingFailuresKeepsEverythingElse) {
  SyncSettings settings;
  settings.state = SyncState::Enabled;
  settings.remote_url = "/srv/vesk.git";
  settings.acked_ts = "2025-03-04T05:00:00Z";
  // This counter sits beside the failure fields but is not one that forget_failures resets; it is
  // nonzero so that a reset would show.
  settings.recovered_aborts = 2;
  SyncSettings failing = settings;
  failing.consecutive_failures = 3;
  failing.last_failure_ts = "2025-03-04T05:00:00Z";
  failing.last_failure_reason = "timeout";
  failing.next_retry_after_ts = "2025-03-04T05:15:00Z";
  forget_failures(failing);
  EXPECT_EQ(failing, settings);
}

// A load never writes settings.json, yet it does leave the data home directory in place. The home
// named here does not exist beforehand, so the directory found afterwards comes from the load.
TEST(SyncSettingsLoad, NoFileGivesTheDefaultRecordAndCreatesTheHome) {
  TempDir dir;
  ScopedEnv zem_home("ZEM_HOME", (dir / "new-home").string());
  EXPECT_EQ(load_sync_settings(), SyncSettings{});
  EXPECT_TRUE(fs::is_directory(dir / "new-home"));
  EXPECT_FALSE(fs::exists(dir / "new-home" / "settings.json"));
}

TEST(SyncSettingsLoad, AnythingButAValidSyncObjectGivesTheWholeDefaultRecord) {
  // Many cases put a valid "state": "enabled" before the flaw, so a reader that kept the fields
  // read so far would return something other than the default. The counter cases sit just outside
  // the rules: 4294967296 is one past the 32-bit maximum, and 18446744073709551616 does not fit 64
  // bits, so the parser makes it a floating-point number. The last two pass an explicit length, 31
  // and 42 bytes, because a plain literal would end at its NUL.
  const std::string cases[] = {
      "",
      "{}",
      R"({"other": {"state": "enabled"}})",
      R"([{"sync": {"state": "enabled"}}])",
      R"("sync")",
      "not json",
      R"({"sync": {"state": "enabled", "remote_url": "u"})",  // unterminated
      "\xEF\xBB\xBF{\"sync\": {\"state\": \"enabled\"}}",
      "{\"sync\": {\"state\": \"enabled\", \"remote_url\": \"\xFF\"}}",
      R"({"sync": null})",
      R"({"sync": "enabled"})",
      R"({"sync": 1})",
      R"({"sync": true})",
      R"({"sync": []})",
      R"({"sync": {"state": "Enabled", "remote_url": "u"}})",
      R"({"sync": {"state": "paused", "remote_url": "u"}})",
      R"({"sync": {"state": null, "remote_url": "u"}})",
      R"({"sync": {"state": 1, "remote_url": "u"}})",
      R"({"sync": {"state": "enabled", "remote_url": 5}})",
      R"({"sync": {"state": "enabled", "acked_ts": {}}})",
      R"({"sync": {"state": "enabled", "next_retry_after_ts": false}})",
      R"({"sync": {"state": "enabled", "consecutive_failures": -1}})",
      R"({"sync": {"state": "enabled", "consecutive_failures": 4294967296}})",
      R"({"sync": {"state": "enabled", "consecutive_failures": 1.0}})",
      R"({"sync": {"state": "enabled", "consecutive_failures": 1e0}})",
      R"({"sync": {"state": "enabled", "consecutive_failures": null}})",
      R"({"sync": {"state": "enabled", "consecutive_failures": "1"}})",
      R"({"sync": {"state": "enabled", "recovered_aborts": 2.5}})",
      R"({"sync": {"state": "enabled", "hook_commits": "later"}})",
      R"({"sync": {"state": "enabled", "hook_commits": null}})",
      R"({"sync": {"state": "enabled", "hook_commits": true}})",
      R"({"sync": {"state": "enabled", "recovered_aborts": 18446744073709551616}})",
      R"({"sync": {"state": "enabled"}, "sync": 5})",
      std::string("{\"sync\": {\"state\": \"enabled\"}}\0", 31),
      std::string("{\"sync\": {\"state\": \"enabled\"}}\0{\"sync\": 5}", 42),
  };
  for (const auto& text : cases) {
    ScopedDataHome home;
    write_file(home.path() / "settings.json", text);
    EXPECT_EQ(load_sync_settings(), SyncSettings{}) << text;
  }
}

// A read that fails for a reason other than a missing file still gives a usable record: reading_of
// reports the source as Unreadable and leaves the settings at their defaults.
TEST(SyncSettingsLoad, ASettingsPathThatIsADirectoryGivesTheDefaultRecord) {
  ScopedDataHome home;
  fs::create_directory(home.path() / "settings.json");
  EXPECT_EQ(load_sync_settings(), SyncSettings{});
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(SyncSettingsLoad, EveryReadSaysWhereItsRecordCameFromAndADamagedFileItsPathAndCause) {
  // One file content with the reading expected of it. No cause means no damage is expected, which
  // holds for a file without a record as well as for a good one.
  struct Case {
    std::optional<std::string> text;  // absent: a directory in the file's place
    std::optional<std::string> cause;
    SettingsSource source;
  };
  // In the long case the array's compact text is 103 characters. The quote stops after 60: the
  // bracket, 29 times "0," (58 characters) and one more "0", followed by the three dots. The key
  // before it is not counted in that limit.
  const std::vector<Case> cases = {
      {"{}", std::nullopt, SettingsSource::NoRecord},
      {R"({"other": 1})", std::nullopt, SettingsSource::NoRecord},
      {R"({"sync": {"state": "enabled", "unknown": [1]}})", std::nullopt, SettingsSource::File},
      {"{broken", "is not valid JSON", SettingsSource::NotJson},
      {"", "is not valid JSON", SettingsSource::NotJson},
      {"[1, 2]", "is not a JSON object", SettingsSource::NotJson},
      {R"({"sync": 0})", "has a sync record vesk cannot read (it is not a JSON object)",
       SettingsSource::BadRecord},
      {R"({"sync": {"state": "enabled", "consecutive_failures": -1}})",
       R"(has a sync record vesk cannot read ("consecutive_failures": -1))",
       SettingsSource::BadRecord},
      {R"({"sync": {"state": "paused"}})",
       R"(has a sync record vesk cannot read ("state": "paused"))", SettingsSource::BadRecord},
      // A long value is quoted in part.
      {R"({"sync": {"acked_ts": [)" + repeated("0,", 50) + "0]}}",
       R"(has a sync record vesk cannot read ("acked_ts": [)" + repeated("0,", 29) + "0...)",
       SettingsSource::BadRecord},
      {std::nullopt, "cannot be read: " + std::make_error_code(std::errc::is_a_directory).message(),
       SettingsSource::Unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(a directory)"));
    ScopedDataHome home;
    const fs::path path = home.path() / "settings.json";
    // A directory in the file's place makes the read itself fail, which is the way this table
    // reaches Unreadable with the system's own message.
    if (c.text) {
      write_file(path, *c.text);
    } else {
      fs::create_directory(path);
    }
    const SettingsReading reading = read_sync_settings();
    // Both loaders go through reading_of, and callers may use either, so they have to agree on the
    // record for damaged files too.
    EXPECT_EQ(reading.settings, load_sync_settings());
    EXPECT_EQ(reading.source, c.source);
    if (!c.cause) {
      EXPECT_EQ(reading.damage, std::nullopt);
      continue;
    }
    ASSERT_TRUE(reading.damage.has_value());
    EXPECT_EQ(reading.damage->path, path);
    EXPECT_EQ(reading.damage->cause, *c.cause);
    // A damaged file gives the whole default record, never the members that happened to read well
    // before the bad one.
    EXPECT_EQ(reading.settings, SyncSettings{});
  }
  // The remaining source needs a home with no file at all. A missing file is the normal first run,
  // so it has a source of its own and no damage.
  ScopedDataHome missing;
  EXPECT_EQ(read_sync_settings().damage, std::nullopt);
  EXPECT_EQ(read_sync_settings().source, SettingsSource::Missing);
}

// Covers what the reader tolerates: missing keys, unknown keys, nulls for optional texts,
// neighbours of "sync" and duplicated keys.
TEST(SyncSettingsLoad, ReadsValidRecordsWithDefaultsForMissingKeys) {
  SyncSettings enabled;
  enabled.state = SyncState::Enabled;
  SyncSettings counters;
  // The top of the counter range. The case that expects this record also gives "recovered_aborts"
  // as -0, which the parser delivers as a signed integer; read_counter takes that branch and
  // accepts it as 0.
  counters.consecutive_failures = 4294967295u;
  counters.recovered_aborts = 0;
  SyncSettings declined_url;
  declined_url.state = SyncState::Declined;
  declined_url.remote_url = "git@host:r.git";
  SyncSettings background;
  background.state = SyncState::Enabled;
  background.hook_commits = HookCommitSync::Background;

  // For duplicates the parser settles the matter before the record is read: in the case with two
  // "sync" members the later value has replaced the earlier one, so its unknown word "bogus" is
  // never judged and is no damage.
  const std::pair<std::string, SyncSettings> cases[] = {
      {R"({"sync": {"state": "enabled"}})", enabled},
      {R"({"sync": {}})", SyncSettings{}},
      {R"({"sync": {"state": "enabled", "extra": [1, {"x": 2}], "remote_url": null}})", enabled},
      {R"({"sync": {"consecutive_failures": 4294967295, "recovered_aborts": -0}})", counters},
      {R"({"a": 1, "sync": {"state": "declined", "remote_url": "git@host:r.git"}, "b": 2})",
       declined_url},
      // Duplicates: the last value counts.
      {R"({"sync": {"state": "enabled", "state": "declined", "remote_url": "git@host:r.git"}})",
       declined_url},
      {R"({"sync": {"state": "bogus"}, "other": 1, "sync": {"state": "enabled"}})", enabled},
      // A record from before hook commits could sync in the background: they sync inline.
      {R"({"sync": {"state": "enabled", "remote_url": null, "next_retry_after_ts": null}})",
       enabled},
      {R"({"sync": {"state": "enabled", "hook_commits": "inline"}})", enabled},
      {R"({"sync": {"state": "enabled", "hook_commits": "background"}})", background},
  };
  for (const auto& [text, expected] : cases) {
    ScopedDataHome home;
    write_file(home.path() / "settings.json", text);
    EXPECT_EQ(load_sync_settings(), expected) << text;
  }
}

// Pins the layout as a whole: indentation, key order, nulls for unset texts, and the missing
// newline at the end.
TEST(SyncSettingsSave, TheDefaultRecordWrittenFromScratchMatchesTheSampleByteForByte) {
  ScopedDataHome home;
  ASSERT_TRUE(save_sync_settings(SyncSettings{}).ok());
  EXPECT_EQ(read_file(home.path() / "settings.json"), DEFAULT_FILE);
}

TEST(SyncSettingsSave, SavingThenLoadingGivesBackTheSameRecord) {
  ScopedDataHome home;
  const SyncSettings saved = full_record();
  ASSERT_TRUE(save_sync_settings(saved).ok());
  EXPECT_EQ(load_sync_settings(), saved);
  const std::string text = read_file(home.path() / "settings.json");
  // The expected text shows the split between escaped and raw: quotes, backslash and tab are
  // written as JSON escapes, the accented letter as its two UTF-8 bytes. The literal is in three
  // pieces because a raw string would not turn \xC3\xA9 into bytes.
  EXPECT_NE(text.find(R"("remote_url": "https://example.com/r)"
                      "\xC3\xA9"
                      R"(po.git?a=\"b\"\\c\t",)"),
            std::string::npos)
      << text;
  // The maximum has to come out as a plain unsigned number; a trip through a signed 32-bit type
  // would turn it into -1.
  EXPECT_NE(text.find("\"consecutive_failures\": 4294967295,"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

TEST(SyncSettingsSave, OtherMembersKeepTheirPlaceOrderAndValues) {
  // A file's text before a save and the exact text expected after it.
  struct Case {
    std::string before;
    std::string after;
    bool damaged = false;  // kept aside before the save
  };
  const std::string sync = default_sync_member_text();
  // Values survive, their spelling need not: 1.50 comes back as 1.5, because the file is parsed
  // and printed again. The control character stays an escape. Members keep their places because
  // the JSON type is ordered and assigning to an existing key does not move it.
  const Case cases[] = {
      // "sync" in the middle stays there; its old keys are dropped.
      {R"({"a": 1, "sync": {"state": "enabled", "extra": 1}, "b": [1.50, {}, []], "c": "é/\u0001"})",
       "{\n  \"a\": 1,\n  \"sync\": " + sync +
           ",\n  \"b\": [\n    1.5,\n    {},\n    []\n  ],\n  \"c\": \"\xC3\xA9/\\u0001\"\n}"},
      // No "sync": it is appended after the last member.
      {R"({"z": {"nested": {"deep": null}}, "a": false})",
       "{\n  \"z\": {\n    \"nested\": {\n      \"deep\": null\n    }\n  },\n  \"a\": false,\n"
       "  \"sync\": " +
           sync + "\n}"},
      // A duplicated member keeps its first place and its last value; a "sync" that is no
      // record is damage, kept aside.
      {R"({"a": 1, "sync": 0, "a": 2})", "{\n  \"a\": 2,\n  \"sync\": " + sync + "\n}", true},
      {"{}", DEFAULT_FILE},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so the copies kept for one case are not counted in the next.
    ScopedDataHome home;
    write_file(home.path() / "settings.json", c.before);
    ASSERT_TRUE(save_sync_settings(SyncSettings{}).ok());
    EXPECT_EQ(read_file(home.path() / "settings.json"), c.after) << c.before;
    // Dropping an unknown key inside a readable record, or adding a missing record, is no damage
    // and leaves no copy. Of these cases, "sync": 0 is the one that reading_of reports as
    // BadRecord.
    EXPECT_EQ(damaged_copies(home.path()).size(), c.damaged ? 1u : 0u) << c.before;
  }
}

TEST(SyncSettingsSave, ABrokenFileIsKeptAsideAndReplacedByOneHoldingOnlySync) {
  // Not all of these are bad JSON: the array and the string parse well but are no object, so there
  // are no members to carry over. The deeply nested one has balanced brackets and is still not
  // accepted as a value. The last is 17 bytes, 8 for each object and one for the NUL between them.
  const std::string cases[] = {
      "{\"a\": 1, \"b\": 2,}",  // a hand edit with one typo
      "[1, 2]",
      "\"text\"",
      "\xEF\xBB\xBF{\"a\": 1}",
      "{\"a\": \"\xFF\"}",
      "",
      "{\"deep\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
      std::string("{\"a\": 1}\0{\"b\": 2}", 17),  // the bytes after a NUL are kept too
  };
  for (const auto& before : cases) {
    ScopedDataHome home;
    write_file(home.path() / "settings.json", before);
    // The save takes its own time for the copy's name, and the clock may pass into the next second
    // meanwhile. Reading the time before and after gives bounds that hold either way.
    const std::string earliest = now_timestamp();
    ASSERT_TRUE(save_sync_settings(SyncSettings{}).ok());
    const std::string latest = now_timestamp();
    EXPECT_EQ(read_file(home.path() / "settings.json"), DEFAULT_FILE) << before;
    const std::vector<fs::path> copies = damaged_copies(home.path());
    ASSERT_EQ(copies.size(), 1u) << before;
    // The copy is made from the raw bytes that were read, not from a parsed value, so even text
    // that is not valid UTF-8 comes back unchanged.
    EXPECT_EQ(read_file(copies.front()), before);
    // Named after the time of the save.
    const fs::path settings = home.path() / "settings.json";
    // Comparing paths works as comparing times here, since the names differ only in their
    // fixed-width stamps.
    EXPECT_GE(copies.front(), damaged_settings_path(settings, earliest));
    EXPECT_LE(copies.front(), damaged_settings_path(settings, latest));
    EXPECT_FALSE(fs::exists(home.path() / "settings.json.bak"));
  }
  // The dashes and colons are taken out of the timestamp alone; the settings path in front is kept
  // as given.
  EXPECT_EQ(damaged_settings_path("/h/settings.json", "2025-03-04T05:06:07Z"),
            fs::path("/h/settings.json.damaged-20250304T050607Z"));
}

TEST(SyncSettingsSave, AFileWithABrokenSyncRecordIsKeptAsideAndKeepsItsOtherMembers) {
  ScopedDataHome home;
  // Well-formed JSON with a counter below zero: the record is bad while the root is a good object.
  // That is the case where a save both keeps a copy and carries the other members over.
  const std::string before =
      R"({"theme": "dark", "sync": {"state": "enabled", "consecutive_failures": -1}})";
  write_file(home.path() / "settings.json", before);
  ASSERT_TRUE(save_sync_settings(full_record()).ok());
  const auto saved = parse_json_text(read_file(home.path() / "settings.json"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ((*saved)["theme"], "dark");
  EXPECT_EQ(load_sync_settings(), full_record());
  const std::vector<fs::path> copies = damaged_copies(home.path());
  ASSERT_EQ(copies.size(), 1u);
  // The copy holds the old record as well, which the new file no longer has, since its "sync" was
  // replaced as a whole.
  EXPECT_EQ(read_file(copies.front()), before);
}

// The order of steps in write_settings is what counts here: the copy comes first, and when it
// fails the save returns that error before it touches settings.json.
TEST(SyncSettingsSave, ABrokenFileThatCannotBeKeptAsideIsLeftAlone) {
  ScopedDataHome home;
  write_file(home.path() / "settings.json", "{broken");
  // Whatever second the save falls in, its copy's name is taken by a directory.
  const auto now = std::chrono::system_clock::now();
  // Covers the names of the next 30 seconds. Each directory gets a child, because a directory that
  // is not empty cannot be replaced by renaming a file onto it.
  for (int second = 0; second < 30; ++second) {
    fs::create_directories(
        damaged_settings_path(home.path() / "settings.json",
                              format_timestamp(now + std::chrono::seconds(second))) /
        "occupied");
  }
  EXPECT_FALSE(save_sync_settings(SyncSettings{}).ok());
  EXPECT_EQ(read_file(home.path() / "settings.json"), "{broken");
}

// The first save finds no file and the second finds a sound one; neither reading carries damage,
// so keep_damaged_aside is not called.
TEST(SyncSettingsSave, NoCopyIsKeptWhenThereWasNoFileOrAGoodOne) {
  ScopedDataHome home;
  ASSERT_TRUE(save_sync_settings(full_record()).ok());
  ASSERT_TRUE(save_sync_settings(SyncSettings{}).ok());
  EXPECT_TRUE(damaged_copies(home.path()).empty());
  EXPECT_FALSE(fs::exists(home.path() / "settings.json.bak"));
}

TEST(SyncSettingsSave, AFailedSaveReportsTheErrorAndLeavesNoTemporaryFile) {
  ScopedDataHome home;
  // A directory is the one thing keep_damaged_aside leaves where it is, so the save goes on to the
  // final replacement and fails there. The child inside makes sure that the directory cannot be
  // replaced as an empty one.
  fs::create_directories(home.path() / "settings.json" / "occupied");
  const auto result = save_sync_settings(SyncSettings{});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(fs::is_directory(home.path() / "settings.json" / "occupied"));
  // The directory is the sole entry left: no temporary from the failed replacement and no copy set
  // aside.
  EXPECT_EQ(entries_beside_locks(home.path()),
            std::vector<fs::path>{home.path() / "settings.json"});
}

TEST(SyncSettingsSave, AFullDiskFailsTheSaveAndKeepsTheFileAsItWas) {
  test::FullFileSystem disk;
  if (!disk.mounted())
    GTEST_SKIP() << "no small file system can be mounted here (it takes root, on Linux)";
  const fs::path home = disk.path() / "home";
  ScopedEnv zem_home("ZEM_HOME", home.string());
  fs::create_directories(home);
  write_file(home / "settings.json", R"({"theme": "dark", "sync": {}})");
  // Done while there is still room, so that the later failure comes from writing the settings and
  // not from creating the lock file or its directory.
  ASSERT_TRUE(save_sync_settings(full_record()).ok());  // makes the lock file too
  const std::string saved = read_file(home / "settings.json");
  disk.fill();

  SyncSettings changed = full_record();
  // The record has to differ from the stored one, so that a failed save can be told from one that
  // got through when the file is compared afterwards.
  changed.consecutive_failures = 7;
  const auto result = save_sync_settings(changed);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::errc::no_space_on_device);
  EXPECT_EQ(read_file(home / "settings.json"), saved);
  // The temporary that could not be completed has to be gone as well; on a full disk it would hold
  // on to space.
  EXPECT_EQ(entries_beside_locks(home), std::vector<fs::path>{home / "settings.json"});

  // Once there is room again, the next save goes through.
  disk.make_room();
  // The same record again, to show that the failed attempt left neither a held lock nor anything
  // else that blocks the next save.
  ASSERT_TRUE(save_sync_settings(changed).ok());
  EXPECT_EQ(load_sync_settings(), changed);
}

TEST(SyncSettingsSave, ConcurrentSaversEachLeaveAWholeFileAndReadersNeverSeeABrokenOne) {
  ScopedDataHome home;
  const fs::path path = home.path() / "settings.json";
  // Members stand on both sides of "sync" so that a file cut short, or one rebuilt without its
  // neighbours, can be recognised.
  write_file(path, R"({"keep": [1, 2, 3], "sync": {}, "after": "x"})");

  constexpr int WRITERS = 4;
  constexpr int SAVES_EACH = 40;
  std::atomic<bool> writing{true};
  std::atomic<int> broken_reads{0};
  std::atomic<int> failed_saves{0};
  std::atomic<int> reads{0};

  std::thread reader([&] {
    while (writing.load()) {
      // Reads the raw file without the lock and not through load_sync_settings, which would answer
      // a half-written file with the defaults and so hide it. Readers rely on the replacement
      // being a rename: they see the old file or the new one.
      const auto bytes = platform::read_whole_file(path);
      const auto value = bytes ? parse_json_text(bytes.value()) : std::nullopt;
      if (!value || !value->is_object() || !value->contains("keep") || !value->contains("sync")) {
        broken_reads.fetch_add(1);
      }
      reads.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < SAVES_EACH; ++i) {
        SyncSettings settings;
        settings.state = SyncState::Enabled;
        // Encodes the writer in the thousands and the save in the rest: writer 2 in its last save
        // stores 2039.
        settings.consecutive_failures = static_cast<std::uint32_t>(w * 1000 + i);
        if (!save_sync_settings(settings).ok()) failed_saves.fetch_add(1);
      }
    });
  }
  // The writers are joined before the flag is cleared, so the reader keeps watching until the last
  // save is done.
  for (auto& writer : writers) writer.join();
  writing.store(false);
  reader.join();

  EXPECT_EQ(failed_saves.load(), 0);
  EXPECT_EQ(broken_reads.load(), 0) << "of " << reads.load() << " reads";
  // The last save of some writer wins as a whole.
  const SyncSettings last = load_sync_settings();
  EXPECT_EQ(last.state, SyncState::Enabled);
  // Each writer saves in order under the lock, so the save that comes last overall is also its
  // writer's last one. Whoever that is, the remainder is 39.
  EXPECT_EQ(last.consecutive_failures % 1000, static_cast<std::uint32_t>(SAVES_EACH - 1));
  const auto value = parse_json_text(read_file(path));
  ASSERT_TRUE(value.has_value());
  // The first 26 characters of the compact text reach just into the "sync" object. They show that
  // "keep" still stands before it with its values after 160 saves.
  EXPECT_EQ(value->dump().substr(0, 26), R"({"keep":[1,2,3],"sync":{"s)");
  EXPECT_EQ(entries_beside_locks(home.path()), std::vector<fs::path>{path});
}

TEST(SyncSettingsUpdate, AppliesTheChangeToTheStoredRecordAndReturnsWhatItSaved) {
  ScopedDataHome home;
  write_file(home.path() / "settings.json", R"({"theme": "dark", "sync": {"state": "enabled",
      "remote_url": "/r.git", "recovered_aborts": 4}})");
  // The callback gets the record read from the file, not a default one, and it works on a copy
  // that is stored only after it returns.
  const auto updated = update_sync_settings([](SyncSettings& settings) {
    EXPECT_EQ(settings.remote_url, "/r.git");
    ++settings.recovered_aborts;
  });
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  EXPECT_EQ(updated.value().state, SyncState::Enabled);
  EXPECT_EQ(updated.value().recovered_aborts, 5u);
  EXPECT_EQ(load_sync_settings(), updated.value());
  const auto file = parse_json_text(read_file(home.path() / "settings.json"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ((*file)["theme"], "dark");
}

// Each update reads, changes and writes under one hold of the lock. If the read came before the
// lock, two threads could both read 5 and both write 6, and one increment would be lost; all 8
// times 20, or 160, must arrive.
TEST(SyncSettingsUpdate, ConcurrentUpdatesLoseNoIncrement) {
  ScopedDataHome home;
  constexpr int THREADS = 8;
  constexpr int UPDATES_EACH = 20;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < UPDATES_EACH; ++i) {
        const auto updated =
            update_sync_settings([](SyncSettings& settings) { ++settings.recovered_aborts; });
        // Failures are counted and checked on the main thread, so an update that timed out is not
        // mistaken for a lost increment.
        if (!updated.ok()) failed.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(load_sync_settings().recovered_aborts,
            static_cast<std::uint32_t>(THREADS * UPDATES_EACH));
}

TEST(SyncSettingsUpdate, ASaveOrUpdateWaitsForTheLockHolderAndThenKeepsItsChange) {
  ScopedDataHome home;
  // The path is the one settings_lock_path builds. The lock has to exclude another holder in the
  // same process as well, since the update runs on a thread of this test.
  auto held = platform::FileLock::try_acquire(home.path() / "locks" / "settings.json.lock");
  ASSERT_TRUE(held.ok() && held.value().has_value());
  std::atomic<bool> released{false};
  auto update = std::async(std::launch::async, [&] {
    return update_sync_settings([&](SyncSettings& settings) {
      // The change runs only once the holder has let go.
      EXPECT_TRUE(released.load());
      settings.state = SyncState::Declined;
    });
  });
  // Gives the update time to reach the lock. One that did not wait would run its change now, see
  // released still false, and create the file that the next line looks for.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(home.path() / "settings.json"));
  // Set before the lock is let go: the waiting update may run its change at once, and that change
  // expects to see true.
  released.store(true);
  held.value().reset();
  const auto updated = update.get();
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  EXPECT_EQ(load_sync_settings().state, SyncState::Declined);
}

// A holder that keeps the lock for seconds (a slow disk, a busy machine) is still waited for:
// the wait is SETTINGS_LOCK_WAIT, not a moment.
TEST(SyncSettingsUpdate, AHolderThatKeepsTheLockForSecondsIsWaitedFor) {
  ScopedDataHome home;
  auto held = platform::FileLock::try_acquire(home.path() / "locks" / "settings.json.lock");
  ASSERT_TRUE(held.ok() && held.value().has_value());
  // The lock moves into the thread, which then owns it alone. The lambda is mutable because
  // reset() changes the captured optional, and that reset is what releases the lock.
  std::thread holder([lock = std::move(held.value())]() mutable {
    std::this_thread::sleep_for(std::chrono::seconds{3});
    lock.reset();
  });
  const auto updated =
      update_sync_settings([](SyncSettings& settings) { settings.state = SyncState::Declined; });
  // Joined before the first assertion that can leave the test: destroying a thread that is still
  // joinable would end the whole process.
  holder.join();
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  EXPECT_EQ(load_sync_settings().state, SyncState::Declined);
}

TEST(SyncSettingsUpdate, ALockNotHadInTimeFailsAndWritesNothing) {
  ScopedDataHome home;
  const fs::path path = home.path() / "settings.json";
  write_file(path, R"({"sync": {"state": "enabled"}})");
  auto held = platform::FileLock::try_acquire(home.path() / "locks" / "settings.json.lock");
  ASSERT_TRUE(held.ok() && held.value().has_value());
  // Both wait out SETTINGS_LOCK_WAIT, side by side.
  auto save = std::async(std::launch::async, [] { return save_sync_settings(SyncSettings{}); });
  bool changed = false;
  // The flag records whether the callback ran at all. It must not run without the lock, since
  // callers may have side effects in it.
  const auto updated = update_sync_settings([&](SyncSettings&) { changed = true; });
  const auto saved = save.get();
  ASSERT_FALSE(updated.ok());
  // lock_settings turns a wait that ended without the lock into timed_out, so a caller can tell a
  // busy lock from a failing file.
  EXPECT_EQ(updated.error(), std::errc::timed_out);
  EXPECT_FALSE(changed);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), std::errc::timed_out);
  EXPECT_EQ(read_file(path), R"({"sync": {"state": "enabled"}})");
}

// The permission bits a file is seen with after it was given `bits`: all of them on POSIX.
// Windows keeps only whether the file may be written (its read-only attribute), and a new
// file's access is the ACL it inherits from the data home, so every writable file reads
// back as rw for everyone.
fs::perms as_kept(fs::perms bits) {
#ifdef _WIN32
  const fs::perms read_all = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms write_all =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // Only the owner's write bit decides the result. Owner-only read and write, 0600, is expected
  // back as 0666 here, and any mode without owner write as 0444.
  return (bits & fs::perms::owner_write) != fs::perms::none ? read_all | write_all : read_all;
#else
  return bits;
#endif
}

TEST(SyncSettingsSave, KeepsTheOwnersBitsDropsEveryoneElsesAndMakesANewFileOwnerOnly) {
  using fs::perms;
  const perms owner_only = perms::owner_read | perms::owner_write;
  // In octal 0600, 0640 and 0664. All three have to end as 0600, so the save keeps neither the
  // group's bits nor anyone else's.
  const perms cases[] = {
      owner_only,
      owner_only | perms::group_read,
      owner_only | perms::group_read | perms::group_write | perms::others_read,
  };
  for (const perms bits : cases) {
    ScopedDataHome home;
    const fs::path path = home.path() / "settings.json";
    write_file(path, R"({"sync": {}})");
    // Set after the file is written, so the bits it was created with play no part.
    fs::permissions(path, bits);
    ASSERT_TRUE(save_sync_settings(full_record()).ok());
    // The data home is owner-only, and so becomes the file that may hold the remote's token.
    EXPECT_EQ(fs::status(path).permissions(), as_kept(owner_only));
    EXPECT_EQ(load_sync_settings(), full_record());
  }
  ScopedDataHome home;
  // No file exists in this home, so the bits come from NEW_FILE_PERMISSIONS instead of an earlier
  // file.
  ASSERT_TRUE(save_sync_settings(full_record()).ok());
  EXPECT_EQ(fs::status(home.path() / "settings.json").permissions(), as_kept(owner_only));
}

TEST(SyncSettingsSave, TheCopyOfABrokenFileGetsTheSameBits) {
  ScopedDataHome home;
  const fs::path path = home.path() / "settings.json";
  // Owner-only: wider bits are taken away before the save (see above).
  const fs::perms bits = fs::perms::owner_read | fs::perms::owner_write;
  write_file(path, "{broken");
  fs::permissions(path, bits);
  ASSERT_TRUE(save_sync_settings(SyncSettings{}).ok());
  const std::vector<fs::path> copies = damaged_copies(home.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies.front()), "{broken");
  // write_settings works out one set of permissions and uses it for both the copy and the new
  // file, so a token in the damaged text is no more exposed in the copy than before.
  EXPECT_EQ(fs::status(copies.front()).permissions(), as_kept(bits));
  EXPECT_EQ(fs::status(path).permissions(), as_kept(bits));
}

// A link in place of settings.json could lead anywhere (another user's file, a dotfile): it is
// refused with what to do, and nothing is read or written through it.
TEST(SyncSettingsSave, ASymbolicLinkInPlaceOfTheFileIsRefusedAndNothingWritesThroughIt) {
  struct Case {
    const char* name;
    fs::path link_text;  // relative to the data home unless absolute
    fs::path target;     // relative to the data home
    bool target_exists;
  };
  // "chain" goes from settings.json over link2 to the file. "loop" goes from settings.json to
  // link2 and back, so it never reaches a file.
  const Case cases[] = {
      {"relative", "dotfiles/vesk.json", "dotfiles/vesk.json", true},
      {"chain", "link2", "dotfiles/vesk.json", true},
      {"dangling", "dotfiles/later.json", "dotfiles/later.json", false},
      {"loop", "link2", "settings.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDataHome home;
    const fs::path path = home.path() / "settings.json";
    fs::create_directories(home.path() / "dotfiles");
    const fs::path target = home.path() / c.target;
    if (c.target_exists) write_file(target, R"({"theme": "dark"})");
    // Both of these cases go through a second link in the home. It is made first, so the path is
    // complete by the time settings.json points at it.
    if (c.link_text == "link2") {
      MAKE_SYMLINK_OR_SKIP(c.target, home.path() / "link2");
    }
    MAKE_SYMLINK_OR_SKIP(c.link_text, path);

    // Saving, updating and loading must each refuse the link. They run one after another on the
    // same home, so a call that removed or replaced the link would also spoil the calls after it.
    for (const auto& call : std::vector<std::function<void()>>{
             [] { (void)save_sync_settings(full_record()); },
             [] {
               (void)update_sync_settings([](SyncSettings& s) { s.consecutive_failures = 3; });
             },
             [] { (void)load_sync_settings(); }}) {
      try {
        call();
        ADD_FAILURE() << "the link was used";
      } catch (const DataHomeFatal& fatal) {
        const std::string text = fatal.what();
        EXPECT_NE(text.find(display_path_text(path) + ": a symbolic link where vesk keeps a file"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("put the file itself in its place, or remove the link"),
                  std::string::npos)
            << text;
      }
    }
    EXPECT_TRUE(fs::is_symlink(path));
    // The link's own text is compared, not what it resolves to: a link rewritten to an absolute
    // path would be a change too.
    EXPECT_EQ(fs::read_symlink(path), c.link_text);
    if (c.target_exists) {
      // The target's text has no "sync" member, so anything written through the link would show
      // here.
      EXPECT_EQ(read_file(target), R"({"theme": "dark"})");
    } else if (c.target.filename() != "settings.json") {
      // Looks at the entry itself without following it, so a dangling link created at the target
      // would count as well. The loop case is left out because its target is the settings.json
      // link, which has to stay.
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    for (const auto& entry : fs::directory_iterator(home.path() / "dotfiles")) {
      EXPECT_EQ(entry.path(), target);  // nothing written beside the target
    }
  }
}

TEST(SyncSettingsSave, RemovesTheTemporaryFilesThatKilledSavesLeft) {
  ScopedDataHome home;
  const fs::path& dir = home.path();
  // What is removed is the file's name followed by exactly two numbers and ".tmp". The third name
  // belongs to settings.json.bak, which write_settings sweeps in a second call.
  const std::string stale[] = {"settings.json.4242.987654321.tmp", "settings.json.1.0.tmp",
                               "settings.json.bak.77.12345.tmp"};
  // Each name misses the pattern in one respect: no numbers, a letter for a number, one number,
  // three numbers, something after ".tmp", or another file's name. They may be the user's own
  // files, so they must survive with their contents.
  const std::string unrelated[] = {"settings.json.tmp",     "settings.json.x.1.tmp",
                                   "settings.json.1.tmp",   "settings.json.1.2.tmp.keep",
                                   "other.json.1.2.tmp",    "settings.json.1.2.3.tmp",
                                   "settings.jsonx.1.2.tmp"};
  for (const auto& name : stale) write_file(dir / name, "{\"half");
  for (const auto& name : unrelated) write_file(dir / name, "mine");
  ASSERT_TRUE(save_sync_settings(SyncSettings{}).ok());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : unrelated) EXPECT_EQ(read_file(dir / name), "mine") << name;
  EXPECT_EQ(read_file(dir / "settings.json"), DEFAULT_FILE);
}

TEST(SyncSettingsSave, AFifoInPlaceOfTheFileIsReplacedWithoutWaitingForIt) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs in its file system";
#endif
  ScopedDataHome home;
  const fs::path path = home.path() / "settings.json";
  test::make_fifo(path);
  // Runs on another thread because opening a FIFO for reading can wait for a writer without end;
  // here the test can notice that and report it.
  auto saved = std::async(std::launch::async, [] { return save_sync_settings(full_record()); });
  if (saved.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the save blocked on the FIFO";
    // Opening both ends provides the writer that a blocked open waits for. Without it saved.get()
    // below would never return and the whole run would hang.
    std::fstream(path, std::ios::in | std::ios::out);  // lets the blocked reader go
  }
  ASSERT_TRUE(saved.get().ok());
  // Checked without following links, so it is the entry at this path that has become a regular
  // file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(load_sync_settings(), full_record());
  // The FIFO, which cannot be read as a file, was moved aside.
  const std::vector<fs::path> copies = damaged_copies(home.path());
  ASSERT_EQ(copies.size(), 1u);
  // Still a FIFO, so it was renamed and not copied: there are no bytes to copy from something that
  // was never read.
  EXPECT_EQ(fs::symlink_status(copies.front()).type(), fs::file_type::fifo);
}

TEST(SyncSettingsJson, IsTheSyncObjectInTheFileLayout) {
  // sync_settings_json prints the object as a root of its own, which is why each inner line stands
  // two spaces further left than in the file.
  EXPECT_EQ(sync_settings_json(SyncSettings{}), default_sync_object_text());
  const auto full = parse_json_text(sync_settings_json(full_record()));
  ASSERT_TRUE(full.has_value());
  std::vector<std::string> keys;
  // The parsed value is ordered, so walking it gives the keys in the order they were written. A
  // sorted object type would hide a change of order.
  for (const auto& [key, value] : full->items()) keys.push_back(key);
  const std::vector<std::string> expected = {"state",
                                             "remote_url",
                                             "last_prompted_ts",
                                             "remind_after_ts",
                                             "acked_ts",
                                             "consecutive_failures",
                                             "recovered_aborts",
                                             "last_failure_ts",
                                             "last_failure_reason",
                                             "next_retry_after_ts",
                                             "hook_commits"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ((*full)["state"], "remind-later");
  EXPECT_EQ((*full)["recovered_aborts"], 7);
  // The empty text must come out as "" here too; null would tell a reader that nothing was ever
  // stored.
  EXPECT_EQ((*full)["acked_ts"], "");
  EXPECT_EQ((*full)["hook_commits"], "background");
}

}  // namespace
}  // namespace vesk
