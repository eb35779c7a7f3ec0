// Machines of one user sharing a remote, for the sync tests.
#include "support/sync_machine.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/sync/sync_log.h"
#include "platform/file_info.h"
#include "vesk/agent_lock.h"
#include "vesk/path_text.h"
#include "vesk/sync_pull_push.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/worktree.h"

namespace vesk::test {

SyncMachine::SyncMachine(const SyncRemote& remote, const fs::path& home) {
  // Shared by all machines of the process and atomic, so machines made in parallel still get
  // different names.
  static std::atomic<int> made{0};
  name_ = "machine-" + std::to_string(++made);
  if (home.empty()) {
    own_home_ = std::make_unique<TempDir>();
    home_ = own_home_->path();
  } else {
    // own_home_ stays null here, so a directory the caller passed in is not removed with the
    // machine.
    home_ = home;
  }
  // use() reads home_ and name_, so both must be set before this; the settings below are then
  // saved under this machine's home.
  const auto on = use();
  EXPECT_TRUE(update_sync_settings([&](SyncSettings& settings) {
                settings.state = SyncState::Enabled;
                settings.remote_url = path_text_lossy(remote.path);
              }).ok());
}

MachineScope SyncMachine::use() const {
  // The environment belongs to the whole process, so the scope must be kept in a variable for as
  // long as library calls are to act as this machine.
  return MachineScope{ScopedEnv("ZEM_HOME", path_text_lossy(home_)),
                      ScopedEnv("COMPUTERNAME", name_)};
}

fs::path SyncMachine::worktree(std::string_view id) const {
  if (const auto known = worktrees_.find(id); known != worktrees_.end()) return known->second;
  const auto on = use();
  auto made = ensure_worktree(id);
  EXPECT_TRUE(made.ok()) << made.error().debug();
  // A failure is not remembered, so the next call tries again; the caller gets an empty path and
  // the test is already marked failed.
  if (!made.ok()) return fs::path();
  worktrees_.emplace(std::string(id), made.value());
  return made.value();
}

Result<void, TrackedError> commit_payload_patiently(std::string_view id,
                                                    const std::vector<std::string>& files,
                                                    const std::string& message) {
  auto committed = commit_agent_payload(id, files, message);
  // One call was made above, so tries 1 to 3 allow three more. Any error other than the time-out
  // ends the loop and is returned as it is.
  for (int tries = 1; tries < 4 && !committed.ok(); ++tries) {
    const TrackedError& error = committed.error();
    if (error.kind() != TrackedError::Kind::GitFailed || error.text() != "git timed out") break;
    // The call before may have timed out after its commit landed. This one then fails with blank
    // text, and finding the message among the branch's subjects turns that into success. Since %s
    // prints subjects only, `message` has to be a single line to be recognised.
    committed = commit_agent_payload(id, files, message);
    // Stopped after its commit was made: nothing is left to commit, and the commit is there.
    if (!committed.ok() && committed.error().kind() == TrackedError::Kind::GitFailed &&
        committed.error().text().find_first_not_of(" \t\r\n") == std::string::npos &&
        contains_line(git_ok(agent_dir(id), {"log", "--format=%s"}), message)) {
      return {};
    }
  }
  return committed;
}

void SyncMachine::commit(const std::string& file, const std::string& contents,
                         std::string_view id) const {
  const fs::path dir = worktree(id);
  // Taken after worktree(), which opens and closes a scope of its own on first use.
  const auto on = use();
  fs::create_directories((dir / file).parent_path());
  write_file(dir / file, contents);
  const auto committed = commit_payload_patiently(id, {file}, "add " + file);
  EXPECT_TRUE(committed.ok()) << committed.error().debug();
}

PullReport SyncMachine::pull(std::string_view id) const {
  const fs::path dir = worktree(id);
  const auto on = use();
  // Declared after the scope and held until sync_pull has returned, so the lock is released while
  // this machine's environment is still in force.
  auto lock = AgentLock::acquire(test::agent_id(id));
  EXPECT_TRUE(lock.ok() && lock.value().has_value());
  return sync_pull(agent_branch(id), dir);
}

std::string SyncMachine::subjects(std::string_view id) const {
  return git_ok(worktree(id), {"log", "--format=%s", agent_branch(id)});
}

SyncSettings SyncMachine::settings() const {
  const auto on = use();
  return load_sync_settings();
}

std::string SyncMachine::sync_log() const {
  const auto on = use();
  return platform::path_exists(sync_log_path()) ? read_file(sync_log_path()) : std::string();
}

bool contains_line(const std::string& text, const std::string& line) {
  // Line breaks around both strings make the first and last lines match like the others, and keep
  // "add a" from matching inside "add a.txt".
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

}  // namespace vesk::test
