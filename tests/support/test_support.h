// Helpers shared by the unit tests: temporary directories, scoped environment changes, a
// fake git on PATH, and running real git to build and inspect fixtures.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

namespace fs = std::filesystem;

// A fresh, uniquely named directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets (or, with nullopt, removes) an environment variable; restores the old state on exit.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Points ZEM_HOME at a fresh temporary data home for the object's lifetime.
class ScopedDataHome {
 public:
  ScopedDataHome();
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// Puts a directory holding an executable `git` shell script first on PATH. The script body
// runs under /bin/sh; "$@" holds the arguments. real_git() names the real git for scripts
// that pass some calls through.
class FakeGit {
 public:
  explicit FakeGit(std::string_view script_body);
  const fs::path& dir() const { return dir_.path(); }
  static std::string real_git();

 private:
  TempDir dir_;
  std::optional<ScopedEnv> path_;
};

// Replaces PATH with an empty directory, so that no git (and nothing else) can be found.
class NoGitOnPath {
 public:
  NoGitOnPath();

 private:
  TempDir dir_;
  ScopedEnv path_;
};

// Points git at an empty global configuration and no system configuration for the object's
// lifetime, so that what git does cannot depend on the machine's settings.
class IsolatedGitConfig {
 public:
  IsolatedGitConfig();

 private:
  TempDir dir_;
  ScopedEnv global_;
  ScopedEnv no_system_;
};

struct GitRun {
  int exit_code = -1;
  std::string out;  // trimmed
  std::string err;
};

// Runs the real git as `git -C dir args...` with a fixed test identity; no time limit.
GitRun git_in(const fs::path& dir, const std::vector<std::string>& args);
// The same, adding a test failure when git does not exit 0; returns trimmed stdout.
std::string git_ok(const fs::path& dir, const std::vector<std::string>& args);

// True while the process with this id exists and has not ended (a zombie has ended).
bool process_running(std::string_view pid);
// Waits, for at most a few seconds, until process_running(pid) is false; returns that.
bool process_ends(std::string_view pid);
// Sends SIGKILL to the process (cleanup for tests that leave one running).
void kill_process(std::string_view pid);
// Sends SIGSTOP: the process runs no further, and so starts no more children, until it is
// killed or continued.
void stop_process(std::string_view pid);
// The ids of the running processes whose parent is `pid`.
std::vector<std::string> child_processes(std::string_view pid);

void write_file(const fs::path& path, std::string_view contents);
std::string read_file(const fs::path& path);

// Creates a named pipe (FIFO) at `path` with the `mkfifo` program; a test failure if it
// cannot. Opening it to read blocks until a writer opens it, which no test does.
void make_fifo(const fs::path& path);

}  // namespace vesk::test
