// Tests of the advisory file lock.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace vesk::platform {
namespace {

// Each try opens the file anew, and the lock belongs to that open file, so the tries exclude each
// other within one process.
TEST(FileLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
  const test::TempDir dir;
  const auto path = dir / "locks" / "brisk.lock";  // the parent is created
  {
    auto first = FileLock::try_acquire(path);
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_TRUE(first.value().has_value());

    auto second = FileLock::try_acquire(path);
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_FALSE(second.value().has_value());

    // Moving the lock keeps it held.
    std::optional<FileLock> moved = std::move(first.value());
    // The handle now belongs to `moved`; `first` still has a value, but its handle is -1 and
    // releases nothing.
    auto third = FileLock::try_acquire(path);
    ASSERT_TRUE(third.ok());
    EXPECT_FALSE(third.value().has_value());
  }
  // Leaving the block destroyed `moved`, which closed the handle and so dropped the lock.
  auto again = FileLock::try_acquire(path);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value().has_value());
}

TEST(FileLock, AFileThatCannotBeCreatedIsAnError) {
  const test::TempDir dir;
  test::write_file(dir / "plain", "x");
  // A regular file cannot be a parent directory. try_acquire ignores the failure to create it, so
  // the error comes from opening the file.
  auto lock = FileLock::try_acquire(dir / "plain" / "brisk.lock");
  EXPECT_FALSE(lock.ok());
}

TEST(FileLock, AWaitingAcquireGetsTheLockOnceTheHolderLetsGo) {
  const test::TempDir dir;
  const auto path = dir / "brisk.lock";
  auto first = FileLock::try_acquire(path);
  ASSERT_TRUE(first.ok() && first.value().has_value());

  std::thread releaser([held = std::move(first.value())]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    held.reset();
  });
  // Pauses of 2, 4, 8, 16, 32 and 50 ms put the tries near 62 and 112 ms, the latter just after
  // the release.
  auto waited = FileLock::acquire_within(path, std::chrono::seconds{10});
  // Joined before the assertions, because a failed ASSERT returns and destroying a joinable thread
  // ends the program.
  releaser.join();
  ASSERT_TRUE(waited.ok()) << waited.error().message();
  EXPECT_TRUE(waited.value().has_value());
}

TEST(FileLock, AWaitingAcquireGivesUpAfterItsLimit) {
  const test::TempDir dir;
  const auto path = dir / "brisk.lock";
  auto first = FileLock::try_acquire(path);
  ASSERT_TRUE(first.ok() && first.value().has_value());

  // After about 30 ms the next pause of 32 is cut to the 20 left, so a last try falls at the
  // limit.
  auto waited = FileLock::acquire_within(path, std::chrono::milliseconds{50});
  ASSERT_TRUE(waited.ok()) << waited.error().message();
  EXPECT_FALSE(waited.value().has_value());
}

}  // namespace
}  // namespace vesk::platform
