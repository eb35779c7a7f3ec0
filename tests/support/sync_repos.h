// Real repositories for the sync tests, built with plain git: bare remotes, agent worktrees
// linked to a bare seed, and a fake git that records every call.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/stand_in_program.h"
#include "support/test_support.h"

namespace vesk::test {

// Keeps every git run of the test process (the library's included) away from the machine's
// git config (an IsolatedGitConfig), and gives every commit (also those a rebase makes) a
// fixed identity and date, so that object ids are the same on every run.
class ScopedGitIsolation {
 public:
  ScopedGitIsolation();

 private:
  IsolatedGitConfig config_;
  ScopedEnv author_name_;
  ScopedEnv author_email_;
  ScopedEnv committer_name_;
  ScopedEnv committer_email_;
  ScopedEnv author_date_;
  ScopedEnv committer_date_;
};

// A temporary directory for repositories whose path holds no "404". git names paths (and
// abbreviated object ids) in its messages, and such a text would read as a missing remote.
class RepoDir {
 public:
  RepoDir();
  const fs::path& path() const { return dir_->path(); }
  fs::path operator/(std::string_view name) const { return path() / name; }

 private:
  std::unique_ptr<TempDir> dir_;
};

// `git init --bare -b main` at dir; returns dir.
fs::path make_bare_repo(const fs::path& dir);

// A bare repository at dir holding one root commit (empty tree) on main. Seeds cloned from
// it share that root, as the machines of one user do.
fs::path make_root_repo(const fs::path& dir);

// A bare seed cloned from root_repo at base/"seed", and a worktree linked to it at
// base/"agents"/<name> on a new branch started from main. Returns the worktree.
fs::path make_agent_worktree(const fs::path& base, const fs::path& root_repo, std::string_view name,
                             std::string_view branch);

// Writes name into the worktree, stages and commits it.
void commit_file(const fs::path& worktree, std::string_view name, std::string_view contents,
                 std::string_view message);

// A stand-in git first on PATH that appends one line per call to a log (the arguments,
// blank-separated) and then either runs the real git with the same arguments or exits 1.
// With log_env, each line begins with "<name>=<value> " for that environment variable.
class RecordingGit {
 public:
  enum class Then { RunRealGit, Fail };
  explicit RecordingGit(Then then, std::string_view log_env = {});

  // The logged calls in order; empty when no git ran.
  std::vector<std::string> calls() const;

 private:
  TempDir log_dir_;
  StandInProgram git_;
};

}  // namespace vesk::test
