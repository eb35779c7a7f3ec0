// Tests of file metadata with and without following links.
#include "platform/file_info.h"

#include <gtest/gtest.h>

#include "support/symlink.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Neither entry is a link, so the mode should make no difference: the file is looked up with
// Follow and the directory with NoFollow.
TEST(FileInfo, ReportsKindSizeAndModificationTime) {
  TempDir dir;
  write_file(dir / "file", "12345");
  fs::create_directory(dir / "dir");

  const auto file = file_info(dir / "file", LinkMode::Follow);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value().kind, FileKind::Regular);
  EXPECT_EQ(file.value().size, 5u);
  EXPECT_TRUE(file.value().modified.has_value());

  // No size is expected here, since file_info fills it in for regular files only and leaves 0 for
  // a directory.
  const auto directory = file_info(dir / "dir", LinkMode::NoFollow);
  ASSERT_TRUE(directory.ok());
  EXPECT_EQ(directory.value().kind, FileKind::Directory);
}

#ifndef _WIN32
// (The standard library of MinGW reads whole seconds only.)
TEST(FileInfo, ModificationTimeIsTheFileSystemsOwn) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "dir");
  // Thirty hours back, so a result that merely gave the current time would miss by far more than
  // the tolerance below.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(30);
  fs::last_write_time(dir / "file", old_time);
  // Only the file was set back; the directory keeps its fresh time, so an old and a recent time
  // are both compared.
  for (const fs::path& path : {dir / "file", dir / "dir"}) {
    for (const LinkMode mode : {LinkMode::Follow, LinkMode::NoFollow}) {
      const auto info = file_info(path, mode);
      ASSERT_TRUE(info.ok()) << path;
      ASSERT_TRUE(info.value().modified.has_value()) << path;
      // The same time as the standard library's, to its finest common step.
      const auto expected = std::chrono::file_clock::to_sys(fs::last_write_time(path));
      // The larger time comes first, so the gap is never negative; a plain difference of -5 s
      // would pass the check for less than 1 µs.
      const auto apart = *info.value().modified > expected ? *info.value().modified - expected
                                                           : expected - *info.value().modified;
      EXPECT_LT(apart, std::chrono::microseconds(1)) << path;
    }
  }
}
#endif

TEST(FileInfo, FollowsLinksOnlyWhenAsked) {
  TempDir dir;
  write_file(dir / "target", "abc");
  MAKE_SYMLINK_OR_SKIP(dir / "target", dir / "link");
  // A link can be made without its target, and nothing ever creates "missing".
  MAKE_SYMLINK_OR_SKIP(dir / "missing", dir / "dangling");

  const auto followed = file_info(dir / "link", LinkMode::Follow);
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed.value().kind, FileKind::Regular);
  // Three is the length of "abc", so the size comes from the target and not from the link.
  EXPECT_EQ(followed.value().size, 3u);

  const auto itself = file_info(dir / "link", LinkMode::NoFollow);
  ASSERT_TRUE(itself.ok());
  EXPECT_EQ(itself.value().kind, FileKind::Symlink);

  // Follow has to reach the target, so its absence is the error, although the link itself exists.
  const auto dangling = file_info(dir / "dangling", LinkMode::Follow);
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error(), std::errc::no_such_file_or_directory);
  const auto dangling_itself = file_info(dir / "dangling", LinkMode::NoFollow);
  ASSERT_TRUE(dangling_itself.ok());
  EXPECT_EQ(dangling_itself.value().kind, FileKind::Symlink);
}

TEST(FileInfo, PathExistsForAnyEntryReachableThroughLinks) {
  TempDir dir;
  write_file(dir / "file", "");
  fs::create_directory(dir / "dir");
  MAKE_SYMLINK_OR_SKIP(dir / "dir", dir / "dir-link");
  MAKE_SYMLINK_OR_SKIP(dir / "missing", dir / "dangling");
  // The last case goes through a regular file as if it were a directory; path_exists turns any
  // failed lookup into false, not just a missing name.
  const std::pair<fs::path, bool> cases[] = {
      {dir / "file", true},      {dir / "dir", true},      {dir / "dir-link", true},
      {dir / "dangling", false}, {dir / "missing", false}, {dir / "file" / "below", false},
  };
  for (const auto& [path, exists] : cases) EXPECT_EQ(path_exists(path), exists) << path;
}

// Unlike the dangling link, this path has no entry at all, so NoFollow fails too.
TEST(FileInfo, AMissingPathIsAnError) {
  TempDir dir;
  const auto info = file_info(dir / "missing", LinkMode::NoFollow);
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace vesk::platform
