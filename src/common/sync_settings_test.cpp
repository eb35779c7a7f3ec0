// Tests of the sync settings record: loading with its fallbacks, saving into a shared
// settings.json, the exact file layout, and saves that race or replace a broken file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/json_text.h"
#include "common/veskery.h"
#include "platform/file_io.h"
#include "support/test_support.h"

namespace vesk {
namespace {

using testing::read_file;
using testing::ScopedDataHome;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Expected bytes of settings.json after the default record is saved with no other members. The
// text has no newline after the last brace, and the helpers below cut their expected strings out
// of it, so a field added to settings_to_json must be added here in the same position.
const char kDefaultFile[] =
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
    "    \"next_retry_after_ts\": null\n"
    "  }\n"
    "}";

// The default "sync" object as it stands in the file, one level deep.
std::string default_sync_member_text() {
  const std::string file = kDefaultFile;
  // The search starts at index 1 to skip the root brace at index 0, so it lands on the brace that
  // opens the "sync" value.
  const std::size_t open = file.find('{', 1);
  return file.substr(open, file.size() - 2 - open);  // up to the "\n}" that closes the file
}

// The same object at the top level: every line two spaces less indented.
std::string default_sync_object_text() {
  std::string text = default_sync_member_text();
  // Stepping pos past the newline just handled matters: a line indented by four still matches "\n
  // " after the erase, and without the step it would lose all its indentation instead of two
  // spaces.
  for (std::size_t pos = 0; (pos = text.find("\n  ", pos)) != std::string::npos; ++pos) {
    text.erase(pos + 1, 2);
  }
  return text;
}

// A record with every field away from its default, so a field dropped by either settings_to_json
// or settings_from_json shows up as a difference after a round trip.
SyncSettings full_record() {
  SyncSettings s;
  s.state = SyncState::RemindLater;
  // Mixes a non-ASCII letter with a quote, a backslash and a tab, which lets the save test tell
  // characters written as they are from those JSON has to escape.
  s.remote_url = "https://example.com/r\xC3\xA9po.git?a=\"b\"\\c\t";
  s.last_prompted_ts = "2025-03-04T05:06:07Z";
  s.remind_after_ts = "2025-03-05T05:06:07Z";
  s.acked_ts = "";
  // The largest value read_counter accepts; one more, 4294967296, is among the rejected cases of
  // the load test.
  s.consecutive_failures = 4294967295u;
  s.recovered_aborts = 7;
  s.last_failure_ts = "2025-03-04T05:06:08Z";
  s.last_failure_reason = "remote-missing";
  s.next_retry_after_ts = "2025-03-04T06:06:08Z";
  return s;
}

// Checks the table in both directions, because the texts are stored in users' files: changing one
// would make parse_sync_state reject records already written, and the whole record would then fall
// back to defaults.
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
  // The comparison is exact, so a different case, an underscore in place of the hyphen or a
  // leading space gives nullopt rather than a near match.
  for (const char* text : {"Enabled", "paused", "remind_later", " unset", ""}) {
    EXPECT_EQ(parse_sync_state(text), std::nullopt) << text;
  }
  EXPECT_EQ(SyncSettings{}.state, SyncState::Unset);
}

// A load may create the home directory but must not write settings.json, so a missing file stays
// distinguishable from a saved default record.
TEST(SyncSettingsLoad, NoFileGivesTheDefaultRecordAndCreatesTheHome) {
  TempDir dir;
  ScopedEnv zem_home("ZEM_HOME", (dir / "new-home").string());
  EXPECT_EQ(load_sync_settings(), SyncSettings{});
  EXPECT_TRUE(fs::is_directory(dir / "new-home"));
  EXPECT_FALSE(fs::exists(dir / "new-home" / "settings.json"));
}

// Validation is all or nothing. With "state" set to "enabled" and "remote_url" set to 5, the
// result has state Unset, not Enabled, because settings_from_json discards what it had already
// read once one known key is bad.
TEST(SyncSettingsLoad, AnythingButAValidSyncObjectGivesTheWholeDefaultRecord) {
  // The cases go from the outside in: text that does not parse, a root or "sync" value of the
  // wrong type, then single bad fields. For counters, 1.0 and 1e0 fail because they parse as
  // floating point, although their value is whole. In the last case the second "sync" replaces the
  // valid first one.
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
      R"({"sync": {"state": "enabled", "recovered_aborts": 18446744073709551616}})",
      R"({"sync": {"state": "enabled"}, "sync": 5})",
  };
  for (const auto& text : cases) {
    // Built inside the loop so that each case has its own home and cannot be affected by a file
    // from the case before it.
    ScopedDataHome home;
    write_file(home.path() / "settings.json", text);
    EXPECT_EQ(load_sync_settings(), SyncSettings{}) << text;
  }
}

// The path exists but cannot be read as a file, so read_settings_file returns neither bytes nor a
// value and the load takes the same route as for a missing file.
TEST(SyncSettingsLoad, ASettingsPathThatIsADirectoryGivesTheDefaultRecord) {
  ScopedDataHome home;
  fs::create_directory(home.path() / "settings.json");
  EXPECT_EQ(load_sync_settings(), SyncSettings{});
}

TEST(SyncSettingsLoad, ReadsValidRecordsWithDefaultsForMissingKeys) {
  SyncSettings enabled;
  enabled.state = SyncState::Enabled;
  SyncSettings counters;
  counters.consecutive_failures = 4294967295u;
  // Equal to the default, but spelled out because the matching case writes "-0", which reaches
  // read_counter as a signed integer and must be accepted as zero instead of being refused as a
  // negative.
  counters.recovered_aborts = 0;
  SyncSettings declined_url;
  declined_url.state = SyncState::Declined;
  declined_url.remote_url = "git@host:r.git";

  // Unknown keys, even with nested values, are skipped without spoiling the record. Duplicates are
  // resolved while parsing, before any field is checked, which is why the "bogus" state in the
  // last case does no harm: a later "sync" has replaced it.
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
  };
  for (const auto& [text, expected] : cases) {
    ScopedDataHome home;
    write_file(home.path() / "settings.json", text);
    EXPECT_EQ(load_sync_settings(), expected) << text;
  }
}

TEST(SyncSettingsSave, TheDefaultRecordWrittenFromScratchMatchesTheSampleByteForByte) {
  ScopedDataHome home;
  ASSERT_TRUE(save_sync_settings(SyncSettings{}).ok());
  EXPECT_EQ(read_file(home.path() / "settings.json"), kDefaultFile);
}

TEST(SyncSettingsSave, SavingThenLoadingGivesBackTheSameRecord) {
  ScopedDataHome home;
  const SyncSettings saved = full_record();
  ASSERT_TRUE(save_sync_settings(saved).ok());
  EXPECT_EQ(load_sync_settings(), saved);
  const std::string text = read_file(home.path() / "settings.json");
  EXPECT_NE(text.find(R"("remote_url": "https://example.com/r)"
                      "\xC3\xA9"
                      R"(po.git?a=\"b\"\\c\t",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"consecutive_failures\": 4294967295,"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

// The file is shared with other settings, so a save replaces the "sync" value and carries the rest
// over. Values survive but their spelling may not: 1.50 comes back as 1.5, and the whole file is
// laid out afresh.
TEST(SyncSettingsSave, OtherMembersKeepTheirPlaceOrderAndValues) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::string sync = default_sync_member_text();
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
      // A duplicated member keeps its first place and its last value.
      {R"({"a": 1, "sync": 0, "a": 2})", "{\n  \"a\": 2,\n  \"sync\": " + sync + "\n}"},
      {"{}", kDefaultFile},
  };
  for (const auto& c : cases) {
    ScopedDataHome home;
    write_file(home.path() / "settings.json", c.before);
    ASSERT_TRUE(save_sync_settings(SyncSettings{}).ok());
    EXPECT_EQ(read_file(home.path() / "settings.json"), c.after) << c.before;
    // A root that parses as an object loses nothing outside "sync", so no backup is due.
    EXPECT_FALSE(fs::exists(home.path() / "settings.json.bak")) << c.before;
  }
}

// Covers both ways to reach the backup branch: text that does not parse, and valid JSON whose root
// is not an object and so has no place for a "sync" member.
TEST(SyncSettingsSave, ABrokenFileIsKeptAsABackupAndReplacedByOneHoldingOnlySync) {
  // The deeply nested case has balanced brackets and an object at its root, so it ends up in the
  // backup only because parse_json_text gives no value for it; the 100000 levels must be turned
  // down without bringing the process down.
  const std::string cases[] = {
      "{\"a\": 1, \"b\": 2,}",  // a hand edit with one typo
      "[1, 2]",
      "\"text\"",
      "\xEF\xBB\xBF{\"a\": 1}",
      "{\"a\": \"\xFF\"}",
      "",
      "{\"deep\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
  };
  for (const auto& before : cases) {
    ScopedDataHome home;
    write_file(home.path() / "settings.json", before);
    ASSERT_TRUE(save_sync_settings(SyncSettings{}).ok());
    EXPECT_EQ(read_file(home.path() / "settings.json"), kDefaultFile) << before;
    // The backup is compared byte for byte because it is written from the raw bytes that were
    // read, not from a parsed and reprinted value.
    EXPECT_EQ(read_file(home.path() / "settings.json.bak"), before);
  }
}

TEST(SyncSettingsSave, ABrokenFileThatCannotBeBackedUpIsLeftAlone) {
  ScopedDataHome home;
  write_file(home.path() / "settings.json", "{broken");
  // A directory holding an entry stands where the backup should go, so the rename inside
  // replace_file fails. save_sync_settings must then return before it writes the main file, or the
  // user's only copy would be lost.
  fs::create_directories(home.path() / "settings.json.bak" / "occupied");
  EXPECT_FALSE(save_sync_settings(SyncSettings{}).ok());
  EXPECT_EQ(read_file(home.path() / "settings.json"), "{broken");
}

TEST(SyncSettingsSave, NoBackupIsMadeWhenThereWasNoFile) {
  ScopedDataHome home;
  ASSERT_TRUE(save_sync_settings(full_record()).ok());
  EXPECT_FALSE(fs::exists(home.path() / "settings.json.bak"));
}

TEST(SyncSettingsSave, AFailedSaveReportsTheErrorAndLeavesNoTemporaryFile) {
  ScopedDataHome home;
  // With a directory at the target, nothing can be read, so no backup is tried; the temporary file
  // is written beside it and only the final rename fails. That is the path where replace_file has
  // to delete the temporary file itself.
  fs::create_directories(home.path() / "settings.json" / "occupied");
  const auto result = save_sync_settings(SyncSettings{});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(fs::is_directory(home.path() / "settings.json" / "occupied"));
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(home.path())) entries.push_back(entry.path());
  // Listing the whole home catches a leftover whatever its name, which matters because temporary
  // names contain a process id and a random number.
  EXPECT_EQ(entries, std::vector<fs::path>{home.path() / "settings.json"});
}

// Savers read, change and replace the file without a lock, so one may overwrite another's record.
// The test asks only for what the rename gives: each read finds a complete file, and the members
// beside "sync" survive.
TEST(SyncSettingsSave, ConcurrentSaversEachLeaveAWholeFileAndReadersNeverSeeABrokenOne) {
  ScopedDataHome home;
  const fs::path path = home.path() / "settings.json";
  write_file(path, R"({"keep": [1, 2, 3], "sync": {}, "after": "x"})");

  constexpr int kWriters = 4;
  constexpr int kSavesEach = 40;
  std::atomic<bool> writing{true};
  // The threads only count problems; the expectations are checked on the main thread after the
  // joins.
  std::atomic<int> broken_reads{0};
  std::atomic<int> failed_saves{0};
  std::atomic<int> reads{0};

  std::thread reader([&] {
    while (writing.load()) {
      const auto bytes = platform::read_whole_file(path);
      const auto value = bytes ? parse_json_text(bytes.value()) : std::nullopt;
      if (!value || !value->is_object() || !value->contains("keep") || !value->contains("sync")) {
        broken_reads.fetch_add(1);
      }
      reads.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kSavesEach; ++i) {
        SyncSettings settings;
        settings.state = SyncState::Enabled;
        // Encodes writer and round in one number: writer 2 in its last round, 39, stores 2039.
        settings.consecutive_failures = static_cast<std::uint32_t>(w * 1000 + i);
        if (!save_sync_settings(settings).ok()) failed_saves.fetch_add(1);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Cleared only after the writers have been joined, so the reader keeps running for as long as
  // files are being replaced.
  writing.store(false);
  reader.join();

  EXPECT_EQ(failed_saves.load(), 0);
  EXPECT_EQ(broken_reads.load(), 0) << "of " << reads.load() << " reads";
  // The last save of some writer wins as a whole.
  const SyncSettings last = load_sync_settings();
  EXPECT_EQ(last.state, SyncState::Enabled);
  // Each writer saves in order, so the final replacement must be some writer's last round. The
  // remainder by 1000 removes the writer's number and leaves 39, whichever writer finished last.
  EXPECT_EQ(last.consecutive_failures % 1000, static_cast<std::uint32_t>(kSavesEach - 1));
  const auto value = parse_json_text(read_file(path));
  ASSERT_TRUE(value.has_value());
  // The first 26 characters, ending in the "s" of the first key inside "sync", show that "keep" is
  // unchanged and that "sync" still follows it.
  EXPECT_EQ(value->dump().substr(0, 26), R"({"keep":[1,2,3],"sync":{"s)");
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(home.path())) entries.push_back(entry.path());
  // A leftover temporary file would show here, and so would a backup, which would mean that some
  // saver had read a file it could not use.
  EXPECT_EQ(entries, std::vector<fs::path>{path});
}

TEST(SyncSettingsJson, IsTheSyncObjectInTheFileLayout) {
  // The expected text is derived from kDefaultFile, so this output and the file's "sync" member
  // are held to one layout, differing only in indentation.
  EXPECT_EQ(sync_settings_json(SyncSettings{}), default_sync_object_text());
  const auto full = parse_json_text(sync_settings_json(full_record()));
  ASSERT_TRUE(full.has_value());
  std::vector<std::string> keys;
  // Iteration follows the order of the text, so comparing the collected list checks the order of
  // the keys as well as their presence.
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
                                             "next_retry_after_ts"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ((*full)["state"], "remind-later");
  EXPECT_EQ((*full)["recovered_aborts"], 7);
  EXPECT_EQ((*full)["acked_ts"], "");
}

}  // namespace
}  // namespace vesk
