// Tests of seeding info.json from an agent's older info file, in temporary data homes.
#include "common/tracked/agent_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "support/test_support.h"
#include "vesk/data_home.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono;
using test::read_file;
using test::ScopedDataHome;
using test::ScopedEnv;
using test::write_file;

// The file clock may count from another epoch than the system clock, so the time is converted, not
// just cast.
void set_modified(const fs::path& path, system_clock::time_point time) {
  fs::last_write_time(path, file_clock::from_sys(time));
}

// A data home with brisk's worktree directory present, on machine BUILD-7.
struct BriskHome {
  // Members are built in this order before the constructor body runs, so agent_dir already points
  // into the temporary data home when the directory is created.
  ScopedDataHome home;
  ScopedEnv machine{"COMPUTERNAME", "BUILD-7"};
  BriskHome() { fs::create_directories(agent_dir("brisk")); }
  fs::path info() const { return agent_info_path("brisk"); }
  // Creates the older file's directory on each call but not the file. A test that never calls this
  // runs without either.
  fs::path older() const {
    fs::create_directories(legacy_agent_dir("brisk"));
    return legacy_agent_info_path("brisk");
  }
};

TEST(SeedAgentInfo, WithoutOlderFileRecordsNowOnThisMachineAndNoProject) {
  BriskHome home;
  const std::string before = now_timestamp();
  ASSERT_TRUE(seed_agent_info("brisk"));
  const std::string after = now_timestamp();

  const std::string text = read_file(home.info());
  const json record = json::parse(text);
  const std::string started = record["last_started"];
  // Comparing the texts compares the times: the fields have fixed widths and run from year to
  // second. All three values are whole seconds, so equality is allowed at both ends.
  EXPECT_LE(before, started);
  EXPECT_LE(started, after);
  EXPECT_EQ(record["agent_id"], "brisk");
  EXPECT_EQ(record["last_machine_name"], "BUILD-7");
  EXPECT_FALSE(record.contains("last_project_name"));
  ASSERT_EQ(record["machine_history"].size(), 1u);
  EXPECT_EQ(record["machine_history"][0]["name"], "BUILD-7");
  EXPECT_EQ(record["machine_history"][0]["first_seen"], started);
  EXPECT_EQ(record["machine_history"][0]["last_seen"], started);
  // Checks the raw text, since an empty history must still be written as an array, and as the last
  // key.
  EXPECT_TRUE(text.ends_with(R"(,"project_history":[]})")) << text;
}

TEST(SeedAgentInfo, WritesTheExactCompactRecordFromAnEmptyOlderFile) {
  BriskHome home;
  write_file(home.older(), "{}");
  // The time is set after the contents, because writing the file would replace it with the current
  // time.
  set_modified(home.older(), sys_days{2025y / March / 4} + 5h + 6min + 7s);
  ASSERT_TRUE(seed_agent_info("brisk"));
  // Comparing the whole text fixes the key order and the absence of spaces, which a parsed
  // comparison would miss. With no project, last_project_name is left out, not written as empty.
  EXPECT_EQ(read_file(home.info()),
            R"({"agent_id":"brisk","last_started":"2025-03-04T05:06:07Z",)"
            R"("last_machine_name":"BUILD-7","machine_history":[{"name":"BUILD-7",)"
            R"("first_seen":"2025-03-04T05:06:07Z","last_seen":"2025-03-04T05:06:07Z"}],)"
            R"("project_history":[]})");
}

TEST(SeedAgentInfo, DropsTheFractionOfTheOlderFilesModificationTime) {
  BriskHome home;
  write_file(home.older(), "{}");
  // With 750 ms, rounding to the nearest second would give 07:08:10 where dropping the fraction
  // gives 07:08:09.
  set_modified(home.older(), sys_days{2024y / May / 6} + 7h + 8min + 9s + 750ms);
  ASSERT_TRUE(seed_agent_info("brisk"));
  EXPECT_EQ(json::parse(read_file(home.info()))["last_started"], "2024-05-06T07:08:09Z");
}

TEST(SeedAgentInfo, TakesTextsAndCompleteEntriesFromTheOlderHistory) {
  BriskHome home;
  write_file(home.older(),
             R"({"project_history":["alpha",{"name":"beta","branch":"main",)"
             R"("first_seen":"2023-01-02T03:04:05Z","last_seen":"2023-06-07T08:09:10Z"},)"
             R"(7,{"name":"gamma"}]})");
  set_modified(home.older(), sys_days{2024y / May / 6} + 7h + 8min + 9s);
  ASSERT_TRUE(seed_agent_info("brisk"));
  // The text "alpha" becomes an entry with an empty branch and the older file's time as both
  // dates, while "beta" keeps its own branch and dates. The number 7 and "gamma", which has
  // nothing but a name, are dropped. The first entry kept supplies last_project_name.
  EXPECT_EQ(read_file(home.info()),
            R"({"agent_id":"brisk","last_started":"2024-05-06T07:08:09Z",)"
            R"("last_machine_name":"BUILD-7","last_project_name":"alpha",)"
            R"("machine_history":[{"name":"BUILD-7","first_seen":"2024-05-06T07:08:09Z",)"
            R"("last_seen":"2024-05-06T07:08:09Z"}],"project_history":[)"
            R"({"name":"alpha","branch":"","first_seen":"2024-05-06T07:08:09Z",)"
            R"("last_seen":"2024-05-06T07:08:09Z"},)"
            R"({"name":"beta","branch":"main","first_seen":"2023-01-02T03:04:05Z",)"
            R"("last_seen":"2023-06-07T08:09:10Z"}]})");
}

TEST(SeedAgentInfo, DropsAnOlderEntryThatRepeatsAKey) {
  BriskHome home;
  // The entry has all four fields but gives "name" twice. A reader that let one of the two win
  // would record "twice" or "again" as the last project, so the check for "after" shows that the
  // whole entry is dropped.
  write_file(home.older(),
             R"({"project_history":[{"name":"twice","branch":"main","first_seen":"f",)"
             R"("last_seen":"l","name":"again"},"after"]})");
  ASSERT_TRUE(seed_agent_info("brisk"));
  const json record = json::parse(read_file(home.info()));
  EXPECT_EQ(record["last_project_name"], "after");
  ASSERT_EQ(record["project_history"].size(), 1u);
  EXPECT_EQ(record["project_history"][0]["name"], "after");
}

TEST(SeedAgentInfo, StillWritesARecordWhenTheOlderFileIsNotUsable) {
  // In turn: text that is not JSON, an array where an object is expected, a string holding a byte
  // that is not valid UTF-8, and a history that is a text instead of an array.
  for (const std::string older : {"not json", R"(["alpha"])", "{\"project_history\":[\"\xff\"]}",
                                  R"({"project_history":"alpha"})"}) {
    // A new home for each round, because a record left by the round before would make seeding
    // return false.
    BriskHome home;
    write_file(home.older(), older);
    set_modified(home.older(), sys_days{2024y / May / 6} + 7h + 8min + 9s);
    ASSERT_TRUE(seed_agent_info("brisk")) << older;
    const json record = json::parse(read_file(home.info()));
    // The time still comes from the file, even though its contents are of no use.
    EXPECT_EQ(record["last_started"], "2024-05-06T07:08:09Z") << older;
    EXPECT_FALSE(record.contains("last_project_name")) << older;
    EXPECT_EQ(record["project_history"], json::array()) << older;
  }
}

TEST(SeedAgentInfo, NeverOverwritesAnExistingRecord) {
  BriskHome home;
  write_file(home.older(), R"({"project_history":["alpha"]})");
  ASSERT_TRUE(seed_agent_info("brisk"));
  const std::string first = read_file(home.info());
  write_file(home.older(), R"({"project_history":["changed"]})");
  // Both the contents and the time of the older file change, so a second seeding that wrote
  // anything would show in the history or in last_started.
  set_modified(home.older(), sys_days{2020y / January / 1});
  EXPECT_FALSE(seed_agent_info("brisk"));
  EXPECT_EQ(read_file(home.info()), first);

  // Existence alone decides: the record is not parsed, so even contents that are not JSON stay
  // untouched.
  write_file(home.info(), "hand written");
  EXPECT_FALSE(seed_agent_info("brisk"));
  EXPECT_EQ(read_file(home.info()), "hand written");
}

// Without BriskHome no agent directory exists. Seeding does not create it, so the atomic write
// fails and the result is false.
TEST(SeedAgentInfo, ReturnsFalseWhenTheWorktreeDirectoryIsMissing) {
  ScopedDataHome home;
  EXPECT_FALSE(seed_agent_info("ghost"));
  EXPECT_FALSE(fs::exists(agent_info_path("ghost")));
}

TEST(SeedAgentInfo, RefusesAnIdThatIsNotASinglePathElement) {
  ScopedDataHome home;
  // The target directory must exist, or the refusal below could come from a failed write instead
  // of the check of the id.
  fs::create_directories(agent_dir("brisk"));
  // "../brisk" would otherwise land in the worktree of brisk from the agents directory.
  fs::create_directories(tracked_dir() / "agents" / "x");
  EXPECT_FALSE(seed_agent_info("x/../brisk"));
  // An empty id would drop out of the path and put info.json directly into the agents directory.
  EXPECT_FALSE(seed_agent_info(""));
  EXPECT_FALSE(fs::exists(agent_info_path("brisk")));
}

}  // namespace
}  // namespace vesk
