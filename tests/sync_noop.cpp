// sync_noop: while sync has not been switched on, the operations that would sync stay
// silent. Three scenarios: two run the vesk executable in a sandbox (their bodies are in
// sync_noop_tool_scenarios.h), one drives the library in this process (its body is in
// sync_noop_post_commit_scenario.h). Scenario bodies never overlap: each holds the lock of
// key "".
// Run as `sync_noop [GoogleTest options] [scenario name...]`; a selection of no scenario
// fails.
#include "sync_noop.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "common/scenario_selection.h"
#include "sync_noop_post_commit_scenario.h"
#include "sync_noop_tool_scenarios.h"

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
