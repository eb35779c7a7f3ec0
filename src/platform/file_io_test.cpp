// Tests of whole-file reads and synced writes.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

#include "platform/file_lock.h"
#include "support/symlink.h"
#include "support/test_support.h"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using test::make_fifo;
using test::read_file;
using test::TempDir;
using test::write_file;

// FIFOs and /dev/null exist on POSIX only; Windows has its null device, "NUL".
#ifndef _WIN32
// Reads `path` on another thread. Should the read hang, the test fails and a writer that
// opens and closes the FIFO at once releases the reader, so the test binary still ends.
Result<std::string, std::error_code> read_guarded(const fs::path& fifo, const fs::path& path) {
  // The async policy forces a real thread; a deferred task would not start until get(), and
  // wait_for would report it as deferred. Holding `path` by reference works because get() below
  // waits for the thread before this function returns.
  auto read = std::async(std::launch::async, [&path] { return read_whole_file(path); });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "reading " << path << " blocked";
    // Opened for reading and writing, a FIFO never blocks the opener (Linux).
    std::fstream(fifo, std::ios::in | std::ios::out);
  }
  return read.get();
}

TEST(FileIo, ReadsEveryByteOfLargeAndBinaryFiles) {
  TempDir dir;
  std::string contents(std::size_t{200} * 1024, 'x');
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

TEST(FileIo, AFifoOrADeviceReadsAsUnreadableAtOnce) {
  TempDir dir;
  make_fifo(dir / "fifo");
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  // The link shows that the kind is judged after following it. Without the kind check /dev/null
  // would read as an empty file, so success with no bytes would be wrong here.
  for (const fs::path& path : {dir / "fifo", dir / "link-to-fifo", fs::path("/dev/null")}) {
    const auto read = read_guarded(dir / "fifo", path);
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_EQ(read.error(), std::errc::not_supported) << path;
    // This read has no guard of its own; it runs only after the guarded one has returned for the
    // same path.
    EXPECT_FALSE(read_file_head(path, 10).ok()) << path;
  }
}
#else
TEST(FileIo, TheNullDeviceReadsAsUnreadableAtOnce) {
  // The device opens without trouble on Windows, so the refusal has to come from the check of what
  // the handle refers to.
  const auto read = read_whole_file("NUL");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), std::errc::not_supported);
  EXPECT_FALSE(read_file_head("NUL", 10).ok());
}
#endif

TEST(FileIo, ReadingTheHeadStopsAtTheLimit) {
  TempDir dir;
  write_file(dir / "f", std::string(std::size_t{100} * 1024, 'a') + "tail");
  EXPECT_EQ(read_file_head(dir / "f", 3).value(), "aaa");
  EXPECT_EQ(read_file_head(dir / "f", 100 * 1024 + 4).value().size(), 100u * 1024 + 4);
  EXPECT_EQ(read_file_head(dir / "f", 1 << 20).value().size(), 100u * 1024 + 4);
  EXPECT_EQ(read_file_head(dir / "f", 0).value(), "");
  EXPECT_EQ(read_file_head(dir / "missing", 3).error(), std::errc::no_such_file_or_directory);
}

// Windows keeps no permission bits, only a read-only attribute.
#ifndef _WIN32
TEST(FileIo, AWriteWithPermissionsGivesExactlyThoseBitsWhateverTheUmask) {
  using fs::perms;
  TempDir dir;
  const perms cases[] = {
      perms::owner_read | perms::owner_write,
      perms::owner_read | perms::owner_write | perms::group_read,
      perms::owner_read | perms::owner_write | perms::group_read | perms::group_write |
          perms::others_read,
      perms::owner_read | perms::others_read,
  };
  int n = 0;
  for (const perms bits : cases) {
    const fs::path fresh = dir / ("new" + std::to_string(n++));
    ASSERT_TRUE(write_file_synced(fresh, "secret", CreateMode::CreateNew, bits).ok());
    EXPECT_EQ(file_permissions(fresh).value(), bits) << fresh;
    EXPECT_EQ(fs::status(fresh).permissions(), bits) << fresh;
    EXPECT_EQ(read_file(fresh), "secret");

    write_file(dir / "old", "older");
    ASSERT_TRUE(write_file_synced(dir / "old", "new", CreateMode::CreateOrTruncate, bits).ok());
    EXPECT_EQ(file_permissions(dir / "old").value(), bits);
  }
  // Without permissions an existing file keeps its own.
  fs::permissions(dir / "old", perms::owner_read | perms::owner_write);
  ASSERT_TRUE(write_file_synced(dir / "old", "x", CreateMode::CreateOrTruncate).ok());
  EXPECT_EQ(file_permissions(dir / "old").value(), perms::owner_read | perms::owner_write);
  EXPECT_EQ(file_permissions(dir / "missing").error(), std::errc::no_such_file_or_directory);
}
#else
TEST(FileIo, AWriteWithoutOwnerWritePermissionMakesTheFileReadOnly) {
  TempDir dir;
  const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  ASSERT_TRUE(write_file_synced(dir / "f", "secret", CreateMode::CreateNew, read_only).ok());
  EXPECT_EQ(file_permissions(dir / "f").value() & fs::perms::owner_write, fs::perms::none);
  EXPECT_EQ(read_file(dir / "f"), "secret");
  // Writable again, so that the directory can be removed.
  fs::permissions(dir / "f", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(file_permissions(dir / "missing").error(), std::errc::no_such_file_or_directory);
}
#endif

TEST(FileIo, CreateOrTruncateReplacesLongerContents) {
  TempDir dir;
  write_file(dir / "f", "a much longer old text");
  // Without truncation the old tail would remain and the file would read "newuch longer old text".
  ASSERT_TRUE(write_file_synced(dir / "f", "new", CreateMode::CreateOrTruncate).ok());
  EXPECT_EQ(read_file(dir / "f"), "new");
}

TEST(FileIo, CreateNewRefusesAnExistingFileAndLeavesItAlone) {
  TempDir dir;
  ASSERT_TRUE(write_file_synced(dir / "f", "first", CreateMode::CreateNew).ok());
  const auto again = write_file_synced(dir / "f", "second", CreateMode::CreateNew);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), std::errc::file_exists);
  // The old text must survive, so the refusal has to come before anything is truncated or written.
  EXPECT_EQ(read_file(dir / "f"), "first");
}

TEST(FileIo, WritingIntoAMissingDirectoryFails) {
  TempDir dir;
  // Creating the file does not create its parent directories; that is left to the caller.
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
  // Only the file itself is created when missing, not the directory that holds it.
  EXPECT_FALSE(append_to_file(dir / "missing" / "a.log", "x\n").ok());
}

TEST(FileIo, ReplaceMovesTheNewFileOntoTheTargetWhetherOrNotItExists) {
  TempDir dir;
  write_file(dir / "new", "first");
  // The first move finds no target and the second finds the one just made, so both cases go
  // through the same call.
  ASSERT_TRUE(replace_file(dir / "new", dir / "target").ok());
  write_file(dir / "new", "second");
  ASSERT_TRUE(replace_file(dir / "new", dir / "target").ok());
  EXPECT_EQ(read_file(dir / "target"), "second");
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(FileIo, AReaderHoldingTheTargetOnlyDelaysTheReplace) {
  TempDir dir;
  write_file(dir / "target", "old");
  write_file(dir / "new", "new");
  // A stream of the C++ library shares no delete access on Windows, so while it is open
  // the target cannot be replaced there at all; it lets go a moment later.
  auto reader = std::make_unique<std::ifstream>(dir / "target", std::ios::binary);
  ASSERT_TRUE(reader->is_open());
  auto release = std::async(std::launch::async, [&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string seen{std::istreambuf_iterator<char>(*reader), {}};
    reader.reset();
    return seen;
  });
  const auto replaced = replace_file(dir / "new", dir / "target");
  EXPECT_EQ(release.get(), "old");
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  EXPECT_EQ(read_file(dir / "target"), "new");
}

TEST(FileIo, ReplacingADirectoryFailsAndKeepsBothSides) {
  TempDir dir;
  // The target is a directory with something in it, so losing it would show in the check on
  // `inside`.
  fs::create_directories(dir / "target" / "inside");
  write_file(dir / "new", "new");
  EXPECT_FALSE(replace_file(dir / "new", dir / "target").ok());
  EXPECT_TRUE(fs::is_directory(dir / "target" / "inside"));
  EXPECT_EQ(read_file(dir / "new"), "new");
}

TEST(FileIo, RemovingATreeTakesReadOnlyFilesAndLeavesWhatALinkPointsAt) {
  const TempDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "objects" / "4b");
  // git marks its object files and their directories read-only.
  write_file(tree / "objects" / "4b" / "825dc6", "object");
  write_file(tree / "top", "file");
  // On POSIX the directory's permissions decide whether an entry can be deleted, so these bits
  // matter mainly on Windows, where a read-only file refuses deletion until the attribute is
  // cleared.
  for (const fs::path& path : {tree / "objects" / "4b" / "825dc6", tree / "top"}) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  write_file(dir / "outside", "kept");
  // Where no link can be made the test still runs and only the check on the outside file is left
  // out.
  const bool linked = test::make_symlink(dir / "outside", tree / "link");

  EXPECT_EQ(remove_tree(tree), std::error_code());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  if (linked) {
    EXPECT_EQ(read_file(dir / "outside"), "kept");
  }
  EXPECT_EQ(remove_tree(tree), std::error_code()) << "a missing tree is no error";
}

TEST(FileIo, RemovingATreeWhileALockInItIsHeldEndsAndTheNextRemovalFinishesIt) {
  const TempDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "locks");
  for (const char* name : {"a", "b", "c"}) write_file(tree / "locks" / name, "");
  {
    auto held = FileLock::try_acquire(tree / "locks" / "held.lock");
    ASSERT_TRUE(held.ok() && held.value().has_value());
    // Windows cannot finish while the lock is open; either way the call returns, after one
    // pass over the tree (a removal that went round again and again took seconds).
    auto removal = std::async(std::launch::async, [&] { return remove_tree(tree); });
    EXPECT_EQ(removal.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  EXPECT_EQ(remove_tree(tree), std::error_code());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

#ifndef _WIN32
// A link in a file's place, which another user may have put there, is never written through:
// neither a write, an append nor a lock reaches the file it leads to.
TEST(FileIo, NoWriteAppendOrLockFollowsALink) {
  const TempDir dir;
  const fs::path target = dir / "bashrc";
  write_file(target, "export PATH\n");
  const fs::path link = dir / "settings.json";
  ASSERT_TRUE(test::make_symlink(target, link));
  for (const CreateMode mode : {CreateMode::CreateOrTruncate, CreateMode::CreateNew}) {
    EXPECT_FALSE(write_file_synced(link, "{}", mode).ok());
  }
  EXPECT_FALSE(append_to_file(link, "a line\n").ok());
  EXPECT_FALSE(FileLock::try_acquire(link).ok());
  EXPECT_EQ(read_file(target), "export PATH\n");
  EXPECT_TRUE(fs::is_symlink(link));
}
#endif

TEST(FileIo, TheProcessIdIsStable) {
  // Zero is ruled out, and two calls must agree, since the id goes into temporary file names.
  EXPECT_NE(current_process_id(), 0u);
  EXPECT_EQ(current_process_id(), current_process_id());
}

}  // namespace
}  // namespace vesk::platform
