// The one process facility: every child the project starts (git, hostname, the vesk tool
// under test) goes through here. Argument lists only, never a shell.
//
// Thread safety: every function may be called from any thread at the same time; descriptors
// created here never leak into another thread's children.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "vesk/result.h"

namespace vesk::platform {

enum class StreamMode { Pipe, Null, Inherit };

struct ProcessCommand {
  // Looked up on PATH unless it contains a directory separator.
  std::string program;
  // Arguments after the program name.
  std::vector<std::string> args;
  // The child inherits this process's environment, then these are applied in order.
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_remove;
  // Absent: the caller's working directory.
  std::optional<std::filesystem::path> working_dir;
  StreamMode stdin_mode = StreamMode::Null;
  StreamMode stdout_mode = StreamMode::Pipe;
  StreamMode stderr_mode = StreamMode::Pipe;
  // When present, stdin is a pipe (whatever stdin_mode says) that receives these bytes and is
  // then closed; empty bytes still open and close the pipe.
  std::optional<std::string> input;
  // Absent: no time limit. Past the limit the child's process group is terminated.
  std::optional<std::chrono::nanoseconds> timeout;
  // No controlling terminal: on POSIX the child leads a session of its own, so neither it nor
  // anything it starts can open /dev/tty to ask a question (ssh's host-key and passphrase
  // prompts). On Windows a child whose streams are all pipes or the null device already
  // starts without a console, and one that shares our streams keeps the console it needs.
  bool no_terminal = false;
  // No core file from the child or what it starts (RLIMIT_CORE 0 on POSIX): a crash must not
  // drop one into the directory it runs in. Nothing to do on Windows.
  bool no_core_dump = false;
  // Past this many bytes of stdout, and separately of stderr, the middle is still read (the
  // child never blocks on a full pipe) but dropped (CappedOutput). Absent: everything is kept.
  std::optional<std::size_t> output_cap;
};

// The system's null device as a path text: "/dev/null", or "NUL" on Windows.
std::string_view null_device();

// Whether the shell through which git starts a local remote's receive-pack is known to run
// any command line, such as "git -c NAME=VALUE receive-pack": a POSIX sh does. On Windows git
// may come with a full bash or with a shell that runs only "git-PROGRAM ARG..." (MinGit's, or
// the tests' git for Windows): not known without asking git (common/git_shell.h does).
bool git_shell_known_to_run_any_command();

// A child's output kept under a cap: the first half of the cap from the start and the last
// half from the end (where a program puts its verdict), the middle dropped. Without a cap,
// everything. Not thread-safe.
class CappedOutput {
 public:
  explicit CappedOutput(std::optional<std::size_t> cap = std::nullopt) : cap_(cap) {}
  void append(std::string_view data);
  // The kept bytes: all of them under the cap; past it the start, a line feed and the end
  // from its first whole line. Leaves the object empty.
  std::string take();

 private:
  std::optional<std::size_t> cap_;
  std::string head_;
  std::string tail_;
  bool dropped_ = false;
};

struct ExitStatus {
  std::optional<int> code;  // absent when a signal ended the child
  int signal = 0;           // the ending signal, when code is absent
  bool success() const { return code == 0; }
};

struct ProcessResult {
  ExitStatus status;
  bool timed_out = false;  // the limit passed and the child was terminated
  std::string out;         // stdout bytes when piped
  std::string err;         // stderr bytes when piped
};

struct ProcessError {
  enum class Kind { SpawnFailed, WaitFailed };
  Kind kind = Kind::SpawnFailed;
  std::error_code code;
  // For example "spawn failed: No such file or directory".
  std::string describe() const;
};

// A started child process, owned: it is always waited for. The destructor of a child that
// was never reaped terminates its process group and reaps it.
//
// The child leads its own process group, so terminate() also reaches the processes it
// started (unless they moved to another group or session). The exception is a child that
// shares our standard input and has no command.timeout: it stays in our group so that it can
// read a terminal, and terminate() reaches only the child itself.
//
// Spawning reads this process's environment, so it must not race with changes to it.
//
// Thread safety: terminate() may be called from another thread while communicate() runs.
// Nothing else may run concurrently. The process id stays valid (never reused by another
// process) until reap(), so the owner must make sure that no terminate() can run during or
// after reap() (for example by joining the thread that calls it first).
class ChildProcess {
 public:
  struct Output {
    std::string out;         // stdout bytes when piped
    std::string err;         // stderr bytes when piped
    bool timed_out = false;  // the deadline passed and the child was terminated
  };

  // Spawns command.program. The child holds the locks this thread (or every thread) passes on
  // to children (FileLock::pass_to_children). command.timeout only decides the process group
  // here; the deadline
  // itself is given to communicate(), and command.output_cap is kept for it.
  static Result<ChildProcess, ProcessError> start(const ProcessCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // -1 once moved from.
  int id() const;

  // Kills the child's whole process group. Harmless once the child has exited.
  // REQUIRES: not yet reaped.
  void terminate() const;

  // Feeds the input (if any), drains both outputs together and waits until the child has
  // exited, without reaping it. Past `deadline` the group is terminated. Once the child has
  // exited, output still held open by its descendants is drained for a short grace period
  // only, so the call always ends soon after the child does. Call at most once.
  Result<Output, ProcessError> communicate(
      std::optional<std::chrono::steady_clock::time_point> deadline);

  // Waits for the child to end and collects its status. Call at most once.
  Result<ExitStatus, ProcessError> reap();

 private:
  // The system's handles for the child (process, pipes, pending input). Each platform's
  // source defines it, so no system type appears here.
  struct State;

  explicit ChildProcess(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;  // null once moved from
};

// Starts the child, feeds its input, drains both outputs together and waits for it, killing
// it past command.timeout. Fails only when the child cannot be started or waited for.
// Returns within the time limit plus a short grace even when grandchildren keep the
// output pipes open.
Result<ProcessResult, ProcessError> run_process(const ProcessCommand& command);

// Starts the child fully detached (its own session, all three standard streams on the null
// device, whatever command says) and returns at once; nothing is left for the caller to reap.
// A detached thread reaps the child when it ends, so no zombie stays behind while the caller
// lives; a caller that exits first leaves the child to be adopted by the system.
Result<void, ProcessError> spawn_detached(const ProcessCommand& command);

}  // namespace vesk::platform
