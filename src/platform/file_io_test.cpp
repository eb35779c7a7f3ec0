// Tests of whole-file reads and synced writes.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(FileIo, ReadsEveryByteOfLargeAndBinaryFiles) {
  TempDir dir;
  std::string contents(200 * 1024, 'x');
  contents[0] = '\0';
  contents[100000] = '\xFF';
  write_file(dir / "big", contents);
  const auto read = read_whole_file(dir / "big");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), contents);

  write_file(dir / "empty", "");
  EXPECT_EQ(read_whole_file(dir / "empty").value(), "");
}

TEST(FileIo, ReadingAMissingFileOrADirectoryFails) {
  TempDir dir;
  const auto missing = read_whole_file(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  const auto directory = read_whole_file(dir.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error(), std::errc::is_a_directory);
}

TEST(FileIo, CreateOrTruncateReplacesLongerContents) {
  TempDir dir;
  write_file(dir / "f", "a much longer old text");
  ASSERT_TRUE(write_file_synced(dir / "f", "new", CreateMode::CreateOrTruncate).ok());
  EXPECT_EQ(read_file(dir / "f"), "new");
}

TEST(FileIo, CreateNewRefusesAnExistingFileAndLeavesItAlone) {
  TempDir dir;
  ASSERT_TRUE(write_file_synced(dir / "f", "first", CreateMode::CreateNew).ok());
  const auto again = write_file_synced(dir / "f", "second", CreateMode::CreateNew);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(dir / "f"), "first");
}

TEST(FileIo, WritingIntoAMissingDirectoryFails) {
  TempDir dir;
  const auto result = write_file_synced(dir / "no" / "f", "x", CreateMode::CreateOrTruncate);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

TEST(FileIo, AppendCreatesTheFileAndAddsAfterWhatIsThere) {
  TempDir dir;
  const fs::path log = dir / "a.log";
  ASSERT_TRUE(append_to_file(log, "one\n").ok());
  ASSERT_TRUE(append_to_file(log, "two\n").ok());
  EXPECT_EQ(read_file(log), "one\ntwo\n");
  EXPECT_FALSE(append_to_file(dir / "missing" / "a.log", "x\n").ok());
}

TEST(FileIo, TheProcessIdIsStable) {
  EXPECT_NE(current_process_id(), 0u);
  EXPECT_EQ(current_process_id(), current_process_id());
}

}  // namespace
}  // namespace vesk::platform
