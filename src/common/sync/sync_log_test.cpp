// Tests of the sync log: its line form, rotation and reading it back.
#include "common/sync/sync_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/full_file_system.h"
#include "support/test_support.h"
#include "vesk/data_home.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

using test::read_file;
using test::ScopedDataHome;

// Every entry has the same agent, and the detail is empty unless given, as it is for "ok" lines.
SyncLogEntry entry(std::string time, std::string step, std::string outcome,
                   std::string detail = "") {
  return {std::move(time), "brisk", std::move(step), std::move(outcome), std::move(detail)};
}

// The written entries have details with spaces in them, which must come back whole because the
// parser splits off only the first four fields.
TEST(SyncLog, LinesReadBackAsTheEntriesWritten) {
  const SyncLogEntry cases[] = {
      entry("2025-03-04T05:06:07Z", "push", "ok"),
      entry("2025-03-04T05:06:08Z", "push", "nonzero", "! [rejected] a-brisk -> a-brisk"),
      entry("2025-03-04T05:06:09Z", "pull", "timeout", "git ran past its time limit"),
  };
  for (const SyncLogEntry& written : cases) {
    const std::string line = format_sync_log_line(written);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(parse_sync_log_line(line), written) << line;
  }
  // Line breaks and tabs turn into spaces, so this entry would not read back equal to itself; the
  // text of the line is compared instead.
  EXPECT_EQ(format_sync_log_line(entry("2025-03-04T05:06:07Z", "push", "nonzero", "a\nb\tc")),
            "2025-03-04T05:06:07Z brisk push nonzero a b c");
  // Three fields are one too few: the outcome comes out empty and the line is refused.
  EXPECT_EQ(parse_sync_log_line("2025-03-04T05:06:07Z brisk push"), std::nullopt);
  EXPECT_EQ(parse_sync_log_line(""), std::nullopt);
}

TEST(SyncLog, EachStepAppendsOneLineNamedByTheAgentId) {
  const ScopedDataHome home;
  log_sync_step("a-brisk", SyncStep::Pull, {});
  // The error text ends in a line feed, which must not reach the log; the detail is expected
  // without it below.
  log_sync_step("a-brisk", SyncStep::Push, make_error(GitError::non_zero("error: denied\n")));
  const std::vector<std::string> lines = read_sync_log_tail(10);
  ASSERT_EQ(lines.size(), 2u);
  const auto pulled = parse_sync_log_line(lines[0]);
  const auto pushed = parse_sync_log_line(lines[1]);
  // Both optionals are checked here because the lines below dereference them.
  ASSERT_TRUE(pulled && pushed);
  EXPECT_TRUE(parse_timestamp(pulled->time).has_value());
  EXPECT_EQ(pulled->agent_id, "brisk");
  EXPECT_EQ(pulled->step, "pull");
  EXPECT_EQ(pulled->outcome, "ok");
  EXPECT_EQ(pushed->step, "push");
  EXPECT_EQ(pushed->outcome, "nonzero");
  EXPECT_EQ(pushed->detail, "error: denied");
  // The log holds a successful pull and a failed push, and neither may count as a successful push.
  EXPECT_EQ(last_successful_push_time(), std::nullopt);
}

TEST(SyncLog, ALogPastItsLimitMovesAsideAndTheTailReadsAcrossBoth) {
  const ScopedDataHome home;
  constexpr std::uintmax_t LIMIT = 100;  // two or three lines
  for (int i = 0; i < 10; ++i) {
    append_sync_log(
        entry("2025-03-04T05:06:0" + std::to_string(i) + "Z", "push", i == 7 ? "ok" : "timeout"),
        LIMIT);
  }
  const std::string newer = read_file(sync_log_path());
  const std::string older = read_file(rotated_sync_log_path());
  // The allowance above LIMIT is needed because the size is checked before the append, so a file
  // may end up past the limit by its last line.
  EXPECT_LT(newer.size(), LIMIT + 100);
  EXPECT_LT(older.size(), LIMIT + 100);
  // Rotated three times: the file moved aside last holds the three lines before the newest.
  EXPECT_EQ(older.rfind("2025-03-04T05:06:06Z", 0), 0u) << older;

  const std::vector<std::string> tail = read_sync_log_tail(3);
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail.back().rfind("2025-03-04T05:06:09Z brisk push timeout", 0), 0u);
  EXPECT_EQ(tail.front().rfind("2025-03-04T05:06:07Z", 0), 0u);
  EXPECT_EQ(read_sync_log_tail(100).size(), 4u);
  EXPECT_EQ(last_successful_push_time(), "2025-03-04T05:06:07Z");
}

TEST(SyncLog, ManyWritersRotatingAtOnceKeepEveryOldLineInTheRotatedFile) {
  const ScopedDataHome home;
  std::string old_lines;
  for (int i = 0; i < 400; ++i) {
    old_lines +=
        format_sync_log_line(entry("2025-03-04T05:06:07Z", "push", "old" + std::to_string(i))) +
        "\n";
  }
  test::write_file(sync_log_path(), old_lines);
  // Full already: the first writer rotates, and the lines all writers add stay below it.
  const std::uintmax_t limit = old_lines.size();

  constexpr int WRITERS = 8;
  constexpr int LINES_EACH = 20;
  std::atomic<int> ready{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < WRITERS; ++w) {
    // `w` is captured by value because the loop changes it while the threads run; the rest may be
    // captured by reference, as all threads are joined before it goes out of scope.
    writers.emplace_back([&, w] {
      // Each writer waits until all have started, so that their first appends meet the full log at
      // about the same time.
      ++ready;
      while (ready.load() < WRITERS) std::this_thread::yield();
      for (int i = 0; i < LINES_EACH; ++i) {
        append_sync_log(entry("2025-03-04T05:06:08Z", "pull",
                              "new" + std::to_string(w) + "-" + std::to_string(i)),
                        limit);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  // A second rotation would replace the old lines with a few new ones, and this comparison would
  // fail.
  EXPECT_EQ(read_file(rotated_sync_log_path()), old_lines);
  const std::string newer = read_file(sync_log_path());
  for (int w = 0; w < WRITERS; ++w) {
    for (int i = 0; i < LINES_EACH; ++i) {
      // The leading space and the line feed make the match exact: without the line feed, "new1-1"
      // would also be found in "new1-10".
      const std::string word = " new" + std::to_string(w) + "-" + std::to_string(i) + "\n";
      EXPECT_NE(newer.find(word), std::string::npos) << word;
    }
  }
}

TEST(SyncLog, ALineThatDoesNotFitOnAFullDiskLeavesNoPartOfItself) {
  test::FullFileSystem disk;
  if (!disk.mounted()) {
    GTEST_SKIP() << "no small file system can be mounted here (it takes root, on Linux)";
  }
  const fs::path home = disk.path() / "home";
  fs::create_directories(home);
  // The data home has to lie on the small disk, since the log's path is derived from it.
  const test::DataHomeGuard guard(home);
  log_sync_step("a-brisk", SyncStep::Pull, {});  // makes the log and its lock file
  const std::string before = read_file(sync_log_path());
  ASSERT_FALSE(before.empty());
  // What is left of the log's last block still takes part of a long line.
  disk.fill();

  // The detail is 12288 bytes long, so the line can be written in part but not as a whole.
  log_sync_line("a-brisk", SyncStep::Push, "nonzero", std::string(std::size_t{3} * 4096, 'x'));
  EXPECT_EQ(read_file(sync_log_path()), before);

  disk.make_room();
  log_sync_line("a-brisk", SyncStep::Push, "nonzero", "fatal: the next one");
  const std::vector<std::string> lines = read_sync_log_tail(10);
  // Had a part of the long line stayed behind, the next line would have been joined to it and the
  // detail checked below would be wrong.
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_TRUE(parse_sync_log_line(line).has_value());
  EXPECT_EQ(parse_sync_log_line(lines[1])->detail, "fatal: the next one");
}

TEST(SyncLog, AMissingLogReadsAsEmpty) {
  const ScopedDataHome home;
  EXPECT_TRUE(read_sync_log_tail(20).empty());
  EXPECT_EQ(last_successful_push_time(), std::nullopt);
}

}  // namespace
}  // namespace vesk
