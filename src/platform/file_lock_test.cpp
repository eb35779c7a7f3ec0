// Tests of the advisory file lock.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/test_support.h"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;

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

TEST(FileLock, SharedHoldersExcludeOnlyAnExclusiveOne) {
  const test::TempDir dir;
  const auto path = dir / "home.lock";
  auto first = FileLock::try_acquire(path, LockKind::Shared);
  auto second = FileLock::try_acquire(path, LockKind::Shared);
  ASSERT_TRUE(first.ok() && first.value().has_value());
  ASSERT_TRUE(second.ok() && second.value().has_value());
  auto exclusive = FileLock::try_acquire(path);
  ASSERT_TRUE(exclusive.ok());
  EXPECT_FALSE(exclusive.value().has_value());
  first.value().reset();
  second.value().reset();

  // An exclusive holder that shares its lock lets other shared holders in, and no exclusive.
  auto owner = FileLock::try_acquire(path);
  ASSERT_TRUE(owner.ok() && owner.value().has_value());
  EXPECT_FALSE(FileLock::try_acquire(path, LockKind::Shared).value().has_value());
  ASSERT_TRUE(owner.value()->share().ok());
  EXPECT_TRUE(FileLock::try_acquire(path, LockKind::Shared).value().has_value());
  EXPECT_FALSE(FileLock::try_acquire(path).value().has_value());
}

#ifndef _WIN32
// A child of the process facility, running a shell script.
ChildProcess start_shell(const std::string& script) {
  ProcessCommand command;
  command.program = "sh";
  command.args = {"-c", script};
  command.stdout_mode = StreamMode::Null;
  command.stderr_mode = StreamMode::Null;
  auto child = ChildProcess::start(command);
  if (!child.ok()) throw std::runtime_error(child.error().describe());
  return std::move(child).value();
}

bool free_now(const fs::path& path) {
  auto lock = FileLock::try_acquire(path);
  return lock.ok() && lock.value().has_value();
}

TEST(FileLock, AChildStartedWhileTheLockIsPassedOnHoldsItUntilItAndWhatItStartedEnd) {
  const test::TempDir dir;
  const auto path = dir / "brisk.lock";
  const fs::path go = dir / "go";
  auto lock = FileLock::try_acquire(path);
  ASSERT_TRUE(lock.ok() && lock.value().has_value());

  // Started before the lock is passed on: it never holds it.
  ChildProcess before = start_shell("exec sleep 30");
  lock.value()->pass_to_children();
  // The child leaves a grandchild behind that waits for the file "go", as a git whose vesk
  // was killed would live on.
  ChildProcess passed =
      start_shell("(while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done) & exit 0");
  ASSERT_TRUE(passed.communicate(std::nullopt).ok());
  ASSERT_TRUE(passed.reap().ok());
  lock.value().reset();
  // Another thread's children do not get it either.
  std::optional<ChildProcess> other;
  std::thread([&] { other.emplace(start_shell("exec sleep 30")); }).join();

  EXPECT_FALSE(free_now(path));  // the grandchild holds it
  test::write_file(go, "");
  bool freed = false;
  for (int i = 0; i < 200 && !freed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds{25});
    freed = free_now(path);
  }
  EXPECT_TRUE(freed);  // while the other two still run
  before.terminate();
  other->terminate();
}

TEST(FileLock, ALockPassedOnForEveryThreadReachesTheChildrenOfOtherThreads) {
  const test::TempDir dir;
  const auto path = dir / "home.lock";
  auto lock = FileLock::try_acquire(path, LockKind::Shared);
  ASSERT_TRUE(lock.ok() && lock.value().has_value());
  lock.value()->pass_to_children(/*every_thread=*/true);
  std::optional<ChildProcess> child;
  std::thread([&] { child.emplace(start_shell("exec sleep 30")); }).join();
  lock.value().reset();
  EXPECT_FALSE(free_now(path));
  child->terminate();
  ASSERT_TRUE(child->reap().ok());
  EXPECT_TRUE(free_now(path));  // the child was the shell itself: nothing of it is left
}
#endif

}  // namespace
}  // namespace vesk::platform
