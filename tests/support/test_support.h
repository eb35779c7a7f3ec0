// The one home of the helpers shared by the unit tests, the sync_noop program and the
// benchmarks: temporary directories, scoped environment changes (the data home, git's
// configuration), fake programs on PATH, captured stderr, files, and real git to build and
// inspect fixtures.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vesk/agent_id.h"
#include "vesk/data_home.h"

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

// Sets (or, with nullopt, removes) an environment variable; restores the old state (absent,
// or a text) on exit, also while unwinding from a failure. Records a fatal failure when the
// environment cannot be changed. The environment is process-wide: use only while no other
// test body runs.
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

// Points ZEM_HOME of the test process at `home` for the object's lifetime: a ScopedEnv, so
// the previous value comes back also while unwinding from a failure.
class DataHomeGuard {
 public:
  explicit DataHomeGuard(const fs::path& home);

 private:
  ScopedEnv env_;
};

// Points ZEM_HOME at a fresh temporary data home for the object's lifetime.
class ScopedDataHome {
 public:
  ScopedDataHome();
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  DataHomeGuard guard_;
};

// The test process's PATH with `dir` put before what it holds, in the system's list syntax.
std::string path_with_first(const fs::path& dir);

// Puts a directory holding an executable shell script called `name` first on PATH, so
// that it runs in place of the program of that name. The script body runs under /bin/sh;
// "$@" holds the arguments.
class FakeProgram {
 public:
  FakeProgram(std::string_view name, std::string_view script_body);
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<ScopedEnv> path_;
};

// A FakeProgram called `git`. real_git() names the real git for scripts that pass some
// calls through.
class FakeGit : public FakeProgram {
 public:
  explicit FakeGit(std::string_view script_body) : FakeProgram("git", script_body) {}
  static std::string real_git();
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

// The identity of every commit a test makes with git_in or under ScopedGitIsolation.
inline constexpr const char* TEST_GIT_NAME = "vesk test";
inline constexpr const char* TEST_GIT_EMAIL = "test@vesk.invalid";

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
// Waits, for at most five seconds times the time-limit factor, until process_running(pid) is
// false; returns that.
bool process_ends(std::string_view pid);
// Sends SIGKILL to the process (cleanup for tests that leave one running).
void kill_process(std::string_view pid);
// Stops the process (SIGSTOP; on Windows every thread suspended): it runs no further, and so
// starts no more children, until it is killed or continued.
void stop_process(std::string_view pid);
// The ids of the running processes whose parent is `pid`; on Windows not its console host,
// which the system starts.
std::vector<std::string> child_processes(std::string_view pid);

// Captures what this process writes to stderr from construction until finish(), or until
// the object goes away, so that a failed assertion which leaves the test early ends the
// capture too. One capture at a time in the process.
class CapturedStderr {
 public:
  CapturedStderr();
  ~CapturedStderr();
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  // Ends the capture and returns what was written. REQUIRES: called at most once.
  std::string finish();

 private:
  bool capturing_ = true;
};

// Creates or truncates `path` with exactly `contents`; the error, if any, as a value.
std::error_code write_bytes(const fs::path& path, std::string_view contents);
// write_bytes for fixtures that cannot go on without the file: throws on an error.
void write_file(const fs::path& path, std::string_view contents);
// The whole file; empty when it cannot be read.
std::string read_file(const fs::path& path);

// A file name that is not valid text, followed by `suffix`: a byte that is not UTF-8 on
// POSIX, an unpaired surrogate on Windows, whose names are UTF-16.
fs::path name_that_is_not_text(const std::string& suffix);

// Whether the file system under `dir` (an existing directory) takes a name to an entry
// spelt otherwise only by case, as Windows' does (and Wine's view of any directory): it makes
// a file there and looks for it under an upper-case name. Windows' answer is always yes.
bool folds_case(const fs::path& dir);

// The AgentId of `text`, for fixtures whose ids are known to be valid; a test failure (and
// "invalid") when it is not one.
AgentId agent_id(std::string_view text);

// Creates a named pipe (FIFO) at `path` with the `mkfifo` program; a test failure if it
// cannot. Opening it to read blocks until a writer opens it, which no test does.
void make_fifo(const fs::path& path);

// Runs `call` and returns the DataHomeFatal text, or "" when nothing was thrown.
template <typename Call>
std::string fatal_text(Call call) {
  try {
    call();
  } catch (const DataHomeFatal& fatal) {
    return fatal.what();
  }
  return "";
}

}  // namespace vesk::test
