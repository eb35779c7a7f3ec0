// sync_noop: while sync has not been switched on, the operations that would sync stay
// silent. Three scenarios: two run the vesk executable in a sandbox (their bodies are in
// sync_noop_tool_scenarios.h), one drives the library in this process. Scenario bodies
// never overlap: each holds the lock of key "".
// Run as `sync_noop [GoogleTest options] [scenario name...]`; a selection of no scenario
// fails.
#include "sync_noop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/scenario_selection.h"
#include "common/sync_fixtures.h"
#include "support/test_support.h"
#include "sync_noop_tool_scenarios.h"
#include "vesk/sync_settings.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/worktree.h"

namespace vesk::test {
namespace {

// A process-wide exclusive lock chosen by a key, held for the object's lifetime. Scenarios
// change ZEM_HOME of the whole process, so their bodies must not run at the same time.
class SerialLock {
 public:
  explicit SerialLock(const std::string& key) : lock_(mutex_for(key)) {}

 private:
  static std::mutex& mutex_for(const std::string& key) {
    static std::mutex table_mutex;
    static std::map<std::string, std::mutex> table;
    const std::lock_guard<std::mutex> guard(table_mutex);
    return table[key];
  }
  std::unique_lock<std::mutex> lock_;
};

void post_commit_does_not_wire_origin() {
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

  const auto committed = commit_agent_payload("brisk", {"test.md"}, "test commit");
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

// Each scenario: take the lock of key "", run the body; the lock goes when the body returns
// or stops at a failed check.
TEST(SyncNoop, sync_noop_async_pull_subcommand_is_silent) {
  const SerialLock serial("");
  async_pull_subcommand_is_silent();
}

TEST(SyncNoop, sync_noop_hook_prompt_subcommand_is_silent) {
  const SerialLock serial("");
  hook_prompt_subcommand_is_silent();
}

TEST(SyncNoop, sync_noop_post_commit_does_not_wire_origin) {
  const SerialLock serial("");
  post_commit_does_not_wire_origin();
}

}  // namespace
}  // namespace vesk::test

int main(int argc, char** argv) { return vesk::test::run_selected_scenarios(argc, argv); }
