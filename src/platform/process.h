// The one process facility: every child the project starts (git, hostname, the vesk tool
// under test) goes through here. Argument lists only, never a shell.
//
// Thread safety: every function may be called from any thread at the same time; descriptors
// created here never leak into another thread's children.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vesk::platform {

enum class StreamMode { Pipe, Null, Inherit };

struct ProcessSpec {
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

// Starts the child, feeds its input, drains both outputs together and waits for it, killing
// it past spec.timeout. Fails only when the child cannot be started or waited for.
// Returns within the time limit plus a short grace even when grandchildren keep the
// output pipes open.
Result<ProcessResult, ProcessError> run_process(const ProcessSpec& spec);

// Starts the child fully detached (its own session, all three standard streams on the null
// device, whatever spec says) and returns at once; nothing is left for the caller to reap.
Result<void, ProcessError> spawn_detached(const ProcessSpec& spec);

}  // namespace vesk::platform
