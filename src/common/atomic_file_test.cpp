// Tests of write_atomic: a file replaced whole, by writers that never mix their bytes.
#include "vesk/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "support/file_time.h"
#include "support/full_file_system.h"
#include "support/test_support.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using test::name_that_is_not_text;
using test::read_file;
using test::TempDir;
using test::write_file;

// The names in `dir`, sorted.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(path_text_lossy(entry.path().filename()));
  }
  // Directory iteration has no specified order; sorting lets the tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "info.json";
  ASSERT_TRUE(write_atomic(target, "first").ok());
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_atomic(target, "second").ok());
  EXPECT_EQ(read_file(target), "second");
  // Empty content is a replacement like any other: the target stays, with no bytes in it.
  ASSERT_TRUE(write_atomic(target, "").ok());
  EXPECT_EQ(read_file(target), "");
  // The whole directory is compared, so a leftover temporary of whatever name fails the test.
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"info.json"});
}

TEST(WriteAtomic, TemporariesThatKilledWritersLeftLongAgoGoAndFreshOnesStay) {
  TempDir dir;
  // A name earlier versions used, and one of this version's; both left an hour and more ago.
  for (const char* old : {"info.json.tmp", "info.json.4242.99.tmp"}) {
    write_file(dir / old, "a much longer leftover from a killed writer");
    test::set_modified_time(dir / old, fs::file_time_type::clock::now() - std::chrono::hours{2});
  }
  // Maybe another writer's, at work right now: not touched.
  write_file(dir / "info.json.4343.7.tmp", "in the making");
  write_file(dir / "other.json.tmp", "not a temporary of this target");
  // Aged like the two leftovers above, so only its name can be what keeps it.
  test::set_modified_time(dir / "other.json.tmp",
                          fs::file_time_type::clock::now() - std::chrono::hours{2});

  ASSERT_TRUE(write_atomic(dir / "info.json", "new").ok());
  EXPECT_EQ(read_file(dir / "info.json"), "new");
  EXPECT_EQ(entries_of(dir.path()),
            (std::vector<std::string>{"info.json", "info.json.4343.7.tmp", "other.json.tmp"}));
}

TEST(WriteAtomic, WritersAtTheSameMomentNeverMixTheirBytes) {
  TempDir dir;
  const fs::path target = dir / "info.json";
  constexpr int WRITERS = 6;
  // Each writer has 256 KiB of one letter, 'a' to 'f'. The sizes are equal, so a mix of two
  // writers shows in the bytes and not in the length.
  std::vector<std::string> contents;
  for (int i = 0; i < WRITERS; ++i)
    contents.push_back(std::string(std::size_t{256} * 1024, char('a' + i)));
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < WRITERS; ++i) {
    // i is copied because the loop goes on changing it while the threads run; the captured
    // references stay valid since the threads are joined before the test ends.
    writers.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        if (!write_atomic(target, contents[i]).ok()) ++failures;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // All 120 writes (6 writers, 20 rounds) have to succeed.
  EXPECT_EQ(failures.load(), 0);
  const std::string written = read_file(target);
  // Which writer comes last is left open; the target only has to equal one of the six contents
  // whole.
  EXPECT_NE(std::find(contents.begin(), contents.end(), written), contents.end())
      << "the target holds " << written.size() << " bytes of no single writer";
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"info.json"});
}

TEST(WriteAtomic, FailsAtTheWriteStepInAMissingDirectoryAndLeavesNothing) {
  TempDir dir;
  const auto result = write_atomic(dir / "missing" / "info.json", "x");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
  // The missing parent must not be created on the way either.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WriteAtomic, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  // A file cannot be renamed over a directory, so it is the last step that fails here. The inner
  // directory shows that nothing of the target was removed.
  fs::create_directories(dir / "target" / "inside");
  const auto result = write_atomic(dir / "target", "x");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(fs::is_directory(dir / "target" / "inside"));
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"target"});
}

TEST(WriteAtomic, AFullDiskFailsTheWriteAndKeepsTheTarget) {
  test::FullFileSystem disk;
  if (!disk.mounted())
    GTEST_SKIP() << "no small file system can be mounted here (it takes root, on Linux)";
  const fs::path target = disk.path() / "info.json";
  // Written before the disk is filled, so there is old content to lose if the write touched the
  // target in place.
  write_file(target, R"({"id": "brisk"})");
  disk.fill();
  const auto result = write_atomic(target, std::string(8192, 'x'));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::errc::no_space_on_device);
  EXPECT_EQ(read_file(target), R"({"id": "brisk"})");

  // The same target can be written again once there is room, so the failed attempt left nothing
  // that blocks later ones.
  disk.make_room();
  ASSERT_TRUE(write_atomic(target, "whole").ok());
  EXPECT_EQ(read_file(target), "whole");
  EXPECT_FALSE(fs::exists(disk.path() / "info.json.tmp"));
}

TEST(WriteAtomic, ANameThatIsNotTextUsesEpochForTheTemporaryFile) {
  {
    // NTFS and POSIX file systems hold such names; Wine, which keeps its files as UTF-8 on
    // the host, cannot.
    TempDir probe;
    // Probed in a directory of its own, so the probe's file does not stand among those of the
    // test.
    if (!platform::write_file_synced(probe.path() / name_that_is_not_text(""), "",
                                     platform::CreateMode::CreateNew, std::nullopt)) {
      GTEST_SKIP() << "this file system cannot hold a name that is not text";
    }
  }
  TempDir dir;
  write_file(dir / "epoch.tmp", "leftover");
  // Two hours old, hence past the age at which a leftover goes; a fresh epoch.tmp could be another
  // writer's at work.
  test::set_modified_time(dir / "epoch.tmp",
                          fs::file_time_type::clock::now() - std::chrono::hours{2});
  const fs::path target = dir.path() / name_that_is_not_text(".json");
  ASSERT_TRUE(write_atomic(target, "data").ok());
  EXPECT_EQ(read_file(target), "data");
  EXPECT_FALSE(fs::exists(dir / "epoch.tmp"));  // a leftover of the stand-in name
}

}  // namespace
}  // namespace vesk
