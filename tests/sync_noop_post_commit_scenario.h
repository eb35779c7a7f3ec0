// The body of the sync_noop scenario that drives the library in this process: a payload
// commit while sync is unset wires no origin and keeps no failure. It takes the commit road
// to drive, so that the program's own tests can hold it against stand-ins that break each
// promise; the sync_noop program gives it the library's commit_agent_payload.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/sync_fixtures.h"
#include "support/test_support.h"
#include "vesk/sync_settings.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/worktree.h"

namespace vesk::test {

// The commit road the scenario drives, with commit_agent_payload's arguments and result.
using PayloadCommit = std::function<Result<void, TrackedError>(
    std::string_view agent_id, const std::vector<std::string>& files, std::string_view message)>;

struct LibraryUnderTest {
  PayloadCommit commit = [](std::string_view agent_id, const std::vector<std::string>& files,
                            std::string_view message) {
    return commit_agent_payload(agent_id, files, message);
  };
};

inline void post_commit_does_not_wire_origin(const LibraryUnderTest& library = {}) {
  if (!git_available()) {
    std::fputs("skip sync_noop_post_commit_does_not_wire_origin: git not on PATH\n", stderr);
    std::fflush(stderr);
    // Shown as skipped rather than passed: nothing was verified.
    GTEST_SKIP();
  }

  const TempDir sandbox;
  const std::filesystem::path& home = sandbox.path();
  std::optional<DataHomeGuard> guard;
  ASSERT_NO_FATAL_FAILURE(guard.emplace(home));

  const auto ensured = ensure_worktree("brisk");
  ASSERT_TRUE(ensured.ok()) << "ensure worktree: " << ensured.error().debug();
  const std::filesystem::path& worktree = ensured.value();

  std::string remotes;
  ASSERT_NO_FATAL_FAILURE(remotes = remotes_of(worktree));
  ASSERT_EQ(remotes, "") << "fresh worktree must have no remote";

  const std::error_code written = write_bytes(worktree / "test.md", "phase 35 noop\n");
  ASSERT_FALSE(written) << "unexpected error: " << written.message();

  const auto committed = library.commit("brisk", {"test.md"}, "test commit");
  ASSERT_TRUE(committed.ok()) << "commit_agent_payload must succeed: " << committed.error().debug();

  ASSERT_NO_FATAL_FAILURE(remotes = remotes_of(worktree));
  ASSERT_EQ(remotes, "") << "state=Unset must NOT wire an origin remote on the agent worktree";

  const SyncSettings settings = load_sync_settings();
  ASSERT_EQ(settings.consecutive_failures, 0u) << "no failures expected on no-op path";
  if (settings.last_failure_ts) FAIL() << "last_failure_ts must stay None";
  if (settings.last_failure_reason) FAIL() << "last_failure_reason must stay None";
  if (settings.next_retry_after_ts) FAIL() << "next_retry_after_ts must stay None";

  if (rebase_merge_exists(worktree)) {
    FAIL() << "no rebase-merge state expected";
  }
}

}  // namespace vesk::test
