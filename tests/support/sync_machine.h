// Machines of one user for the sync tests: each a data home of its own with sync enabled
// towards one shared bare remote, and agent worktrees made by the library.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/sync_repos.h"
#include "support/test_support.h"
#include "vesk/result.h"
#include "vesk/sync_report.h"
#include "vesk/sync_settings.h"
#include "vesk/tracked/error.h"

namespace vesk::test {

// The bare remote every machine of a test syncs with, and the git isolation the test needs.
struct SyncRemote {
  ScopedGitIsolation isolation;
  RepoDir dir;
  fs::path path = make_bare_repo(dir / "remote.git");
};

// commit_agent_payload, tried again (up to three times) when a payload git ran past its
// 500 ms limit: on a small machine running many gits at once that happens, and it is not
// what the sync tests are about. A commit that landed before its git was stopped is not made
// twice: the result is then success.
Result<void, TrackedError> commit_payload_patiently(std::string_view id,
                                                    const std::vector<std::string>& files,
                                                    const std::string& message);

// ZEM_HOME and the machine's name (COMPUTERNAME, which the commit stamp reads first) for
// the scope.
struct MachineScope {
  ScopedEnv home;
  ScopedEnv name;
};

class SyncMachine {
 public:
  // A data home in a new temporary directory, or at `home` when given (a directory that
  // exists, such as a small file system's). Each machine of a process gets a name of its own
  // ("machine-1", "machine-2", ...), so the two sides of a settled conflict can be told apart.
  explicit SyncMachine(const SyncRemote& remote, const fs::path& home = {});

  // This machine's data home and name for the scope.
  MachineScope use() const;
  const std::string& name() const { return name_; }
  const fs::path& home() const { return home_; }

  // The agent's worktree, made by ensure_worktree on first use. Not thread-safe.
  fs::path worktree(std::string_view id = "brisk") const;
  // Writes the file into the worktree and commits it through the library, sync included.
  void commit(const std::string& file, const std::string& contents,
              std::string_view id = "brisk") const;
  // sync_pull of the agent, under its lock.
  PullReport pull(std::string_view id = "brisk") const;
  // Subjects of the agent's branch, newest first, one a line.
  std::string subjects(std::string_view id = "brisk") const;
  SyncSettings settings() const;
  std::string sync_log() const;

 private:
  std::unique_ptr<TempDir> own_home_;
  fs::path home_;
  std::string name_;
  mutable std::map<std::string, fs::path, std::less<>> worktrees_;
};

// True when `line` is one whole line of `text`.
bool contains_line(const std::string& text, const std::string& line);

}  // namespace vesk::test
