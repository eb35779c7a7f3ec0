// POSIX process facility: posix_spawn with an argument list, pipes drained with poll, the
// child in its own process group so a time limit can end everything it started.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/errno_error.h"
#include "platform/inherited_handles.h"
#include "platform/process.h"
#include "platform/unique_fd_posix.h"

extern char** environ;

namespace vesk::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still drained after the child has ended. Only descendants that
// outlive the child can hold the pipes open that long; their output is not waited for.
constexpr std::chrono::milliseconds DRAIN_GRACE{200};
// Exit checks while waiting, on systems without process descriptors.
constexpr std::chrono::milliseconds EXIT_POLL_SLICE{5};

Err<ProcessError> spawn_error(std::error_code code) {
  return make_error(ProcessError{ProcessError::Kind::SpawnFailed, code});
}
Err<ProcessError> wait_error(std::error_code code) {
  return make_error(ProcessError{ProcessError::Kind::WaitFailed, code});
}

// A close-on-exec pipe whose ends are never 0, 1 or 2: a child end on one of those numbers
// would keep its close-on-exec flag through dup2 and vanish at exec.
Result<std::pair<UniqueFd, UniqueFd>, std::error_code> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return make_error(errno_error());
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  for (UniqueFd* end : {&read_end, &write_end}) {
    if (end->get() > 2) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return make_error(errno_error());
    *end = UniqueFd(moved);
  }
  return std::pair<UniqueFd, UniqueFd>(std::move(read_end), std::move(write_end));
}

// Our ends of the pipes to the child's standard streams; invalid where a stream is not piped.
struct Pipes {
  UniqueFd in;
  UniqueFd out;
  UniqueFd err;

  UniqueFd& of(int stream) {
    if (stream == STDIN_FILENO) return in;
    return stream == STDOUT_FILENO ? out : err;
  }
  bool output_open() const { return out.valid() || err.valid(); }
};

struct SpawnOptions {
  bool own_group = false;
  bool new_session = false;
  bool all_null = false;
  bool no_core_dump = false;
  // The locks FileLock::pass_to_children names stay open in the child.
  bool pass_locks = false;
};

// posix_spawn cannot set a resource limit for the child alone, so the soft core limit of this
// process is 0 from just before the spawn until just after it: the child inherits that. One
// spawn at a time does so, or one could restore the other's 0. This process itself dumps no
// core meanwhile, which is harmless.
class NoCoreDumpWhileSpawning {
 public:
  explicit NoCoreDumpWhileSpawning(bool wanted) {
    if (!wanted) return;
    lock_ = std::unique_lock(mutex());
    if (::getrlimit(RLIMIT_CORE, &saved_) != 0) return;
    rlimit none = saved_;
    none.rlim_cur = 0;
    lowered_ = ::setrlimit(RLIMIT_CORE, &none) == 0;
  }
  ~NoCoreDumpWhileSpawning() {
    if (lowered_) ::setrlimit(RLIMIT_CORE, &saved_);
  }
  NoCoreDumpWhileSpawning(const NoCoreDumpWhileSpawning&) = delete;
  NoCoreDumpWhileSpawning& operator=(const NoCoreDumpWhileSpawning&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex spawning;
    return spawning;
  }
  std::unique_lock<std::mutex> lock_;
  rlimit saved_{};
  bool lowered_ = false;
};

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return attr_ok_ && actions_ok_; }
  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

  // The child's process group or session, and a clean signal state: nothing blocked and the
  // usual signals at their default action even if this process ignores them.
  Result<void, std::error_code> set_attributes(const SpawnOptions& options) {
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.own_group) flags |= POSIX_SPAWN_SETPGROUP;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    sigset_t none;
    ::sigemptyset(&none);
    sigset_t defaults;
    ::sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
      ::sigaddset(&defaults, sig);
    }
    int rc = ::posix_spawnattr_setflags(&attr_, flags);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    if (rc == 0 && options.own_group) rc = ::posix_spawnattr_setpgroup(&attr_, 0);
    if (rc != 0) return make_error(errno_error(rc));
    return {};
  }

  // Gives the child's standard stream `stream` its mode. For a pipe, the child's end is left
  // in `child_end`, for the caller to close once the child is spawned, and ours in `our_end`.
  Result<void, std::error_code> wire_stream(int stream, StreamMode mode, UniqueFd& child_end,
                                            UniqueFd& our_end) {
    int rc = 0;
    if (mode == StreamMode::Null) {
      const int access = stream == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      rc = ::posix_spawn_file_actions_addopen(&actions_, stream, "/dev/null", access, 0);
    } else if (mode == StreamMode::Pipe) {
      auto pipe = make_pipe();
      if (!pipe.ok()) return make_error(pipe.error());
      auto& [read_end, write_end] = pipe.value();
      // The child reads its standard input and writes the other two.
      const bool child_reads = stream == STDIN_FILENO;
      child_end = std::move(child_reads ? read_end : write_end);
      our_end = std::move(child_reads ? write_end : read_end);
      rc = ::posix_spawn_file_actions_adddup2(&actions_, child_end.get(), stream);
    }
    if (rc != 0) return make_error(errno_error(rc));
    return {};
  }

  // Keeps these descriptors open in the child: a dup2 onto itself clears close-on-exec there.
  Result<void, std::error_code> keep_open(const std::vector<long long>& handles) {
    for (const long long handle : handles) {
      const int fd = static_cast<int>(handle);
      if (fd <= STDERR_FILENO) continue;
      if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, fd, fd)) {
        return make_error(errno_error(rc));
      }
    }
    return {};
  }

  Result<void, std::error_code> set_working_dir(const std::filesystem::path& dir) {
    if (int rc = ::posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str())) {
      return make_error(errno_error(rc));
    }
    return {};
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with the command's changes applied: settings first, then removals.
Result<std::vector<std::string>, std::error_code> child_environment(const ProcessCommand& command) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  auto erase_name = [&env](std::string_view name) {
    std::erase_if(env, [name](const std::string& entry) { return env_name(entry) == name; });
  };
  for (const auto& [name, value] : command.env_set) {
    if (name.empty() || name.find('=') != std::string::npos) {
      return make_error(errno_error(EINVAL));
    }
    erase_name(name);
    env.push_back(name + "=" + value);
  }
  for (const auto& name : command.env_remove) erase_name(name);
  return env;
}

bool is_executable_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Finds the program on the child's PATH (the one after the command's environment changes), so
// that a PATH set for the child decides which program runs. Empty PATH entries (the current
// directory, historically) are skipped.
Result<std::string, std::error_code> resolve_program(const std::string& program,
                                                     const std::vector<std::string>& env) {
  if (program.empty()) return make_error(errno_error(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  std::string search;
  bool has_path = false;
  for (const auto& entry : env) {
    if (env_name(entry) == "PATH") {
      search = entry.substr(5);
      has_path = true;
    }
  }
  if (!has_path) search = "/bin:/usr/bin";
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    if (end > start) {
      std::string candidate = search.substr(start, end - start);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return make_error(errno_error(ENOENT));
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The program name followed by the command's arguments.
std::vector<std::string> argument_texts(const ProcessCommand& command) {
  std::vector<std::string> texts;
  texts.reserve(command.args.size() + 1);
  texts.push_back(command.program);
  texts.insert(texts.end(), command.args.begin(), command.args.end());
  return texts;
}

// The mode of each standard stream, in descriptor order. Input bytes need a pipe whatever
// stdin_mode says; a detached child gets the null device on all three.
std::array<StreamMode, 3> stream_modes(const ProcessCommand& command, const SpawnOptions& options) {
  if (options.all_null) return {StreamMode::Null, StreamMode::Null, StreamMode::Null};
  return {command.input ? StreamMode::Pipe : command.stdin_mode, command.stdout_mode,
          command.stderr_mode};
}

// The writer must never block: a child that stops reading would stall the drain loop.
void make_nonblocking(const UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

struct Spawned {
  int pid = -1;
  Pipes pipes;
};

Result<Spawned, std::error_code> spawn(const ProcessCommand& command, const SpawnOptions& options) {
  auto env = child_environment(command);
  if (!env.ok()) return make_error(env.error());
  auto path = resolve_program(command.program, env.value());
  if (!path.ok()) return make_error(path.error());

  SpawnSetup setup;
  if (!setup.ok()) return make_error(errno_error(ENOMEM));
  if (auto set = setup.set_attributes(options); !set.ok()) return make_error(set.error());
  Spawned spawned;
  // The child's ends stay open here until the spawn is done, then close with this scope.
  Pipes child_ends;
  const auto modes = stream_modes(command, options);
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    auto wired =
        setup.wire_stream(stream, modes[stream], child_ends.of(stream), spawned.pipes.of(stream));
    if (!wired.ok()) return make_error(wired.error());
  }
  if (options.pass_locks) {
    if (auto kept = setup.keep_open(inherited_handles()); !kept.ok()) {
      return make_error(kept.error());
    }
  }
  if (command.working_dir) {
    if (auto set = setup.set_working_dir(*command.working_dir); !set.ok()) {
      return make_error(set.error());
    }
  }

  auto argv_texts = argument_texts(command);
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(env.value());
  pid_t pid = -1;
  const NoCoreDumpWhileSpawning no_core(options.no_core_dump);
  const int rc = ::posix_spawn(&pid, path.value().c_str(), setup.actions(), setup.attr(),
                               argv.data(), envp.data());
  if (rc != 0) return make_error(errno_error(rc));
  spawned.pid = pid;
  if (spawned.pipes.in.valid()) make_nonblocking(spawned.pipes.in);
  return spawned;
}

// Blocks SIGPIPE on the calling thread while it writes to a child, so a child that exits
// without reading turns the write into EPIPE instead of ending this process. A SIGPIPE
// raised meanwhile is consumed before the old mask comes back.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    ::sigemptyset(&pipe_set_);
    ::sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    ::sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = ::sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      sigset_t pending;
      ::sigemptyset(&pending);
      ::sigpending(&pending);
      if (::sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool was_pending_ = false;
};

int poll_timeout_ms(Clock::time_point now, std::optional<Clock::time_point> until) {
  if (!until) return -1;
  if (*until <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
  return static_cast<int>(std::min<long long>(left, 1 << 30));
}

ExitStatus status_of(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

// True once the child has ended; it stays unreaped so its id cannot be reused.
Result<bool, std::error_code> has_exited(int pid) {
  for (;;) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid == pid;
    }
    if (errno != EINTR) return make_error(errno_error());
  }
}

// A descriptor that becomes readable when the child ends (close-on-exec by definition), or
// -1 where the kernel has none. Called directly: glibc's own wrapper is not declared for C++.
int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Input bytes for the child and how many of them it has taken so far.
struct PendingInput {
  std::string bytes;
  std::size_t written = 0;
};

// Size of one write to or read from a child's pipe.
constexpr std::size_t IO_CHUNK = 65536;

// Writes the next chunk of input; the pipe is non-blocking, so this never waits. The pipe
// is closed once everything is written or the child no longer reads.
void write_pending_input(UniqueFd& pipe, PendingInput& input) {
  const std::size_t chunk = std::min(input.bytes.size() - input.written, IO_CHUNK);
  const ssize_t n = ::write(pipe.get(), input.bytes.data() + input.written, chunk);
  if (n > 0) {
    input.written += static_cast<std::size_t>(n);
    if (input.written == input.bytes.size()) pipe.reset();
  } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
    // EPIPE and friends: the child no longer reads; what arrived is what it gets.
    pipe.reset();
  }
}

// Appends what a ready pipe holds to `sink`; the pipe is closed at its end.
Result<void, std::error_code> drain_ready_output(UniqueFd& pipe, CappedOutput& sink) {
  char buffer[IO_CHUNK];
  const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
  if (n > 0) {
    sink.append(std::string_view(buffer, static_cast<std::size_t>(n)));
  } else if (n == 0) {
    pipe.reset();
  } else if (errno != EINTR && errno != EAGAIN) {
    return make_error(errno_error());
  }
  return {};
}

// The descriptors one poll() watches, remembered by owner: a pipe closed while the results
// are handled can never be mistaken for another.
class PollSet {
 public:
  // Watches `fd` for `events`; an invalid descriptor is left out.
  void watch(const UniqueFd& fd, short events) {
    if (!fd.valid()) return;
    fds_[count_] = pollfd{fd.get(), events, 0};
    owners_[count_] = &fd;
    ++count_;
  }

  // Waits until something is ready or `until` passes (never, when absent). An interrupted
  // wait counts as one where nothing became ready.
  Result<void, std::error_code> wait(std::optional<Clock::time_point> until) {
    if (::poll(fds_.data(), count_, poll_timeout_ms(Clock::now(), until)) >= 0) return {};
    if (errno == EINTR) return {};
    return make_error(errno_error());
  }

  bool ready(const UniqueFd& fd) const {
    for (nfds_t i = 0; i < count_; ++i) {
      if (owners_[i] == &fd) return fds_[i].revents != 0;
    }
    return false;
  }

 private:
  std::array<pollfd, 4> fds_{};
  std::array<const UniqueFd*, 4> owners_{};
  nfds_t count_ = 0;
};

// When a wait for the running child must end at the latest: at the deadline, and without a
// process descriptor in time for the next exit check.
std::optional<Clock::time_point> next_wake(std::optional<Clock::time_point> deadline,
                                           bool has_pidfd) {
  if (has_pidfd) return deadline;
  const auto slice = Clock::now() + EXIT_POLL_SLICE;
  return deadline ? std::min(*deadline, slice) : slice;
}

}  // namespace

std::string_view null_device() { return "/dev/null"; }

bool git_shell_known_to_run_any_command() { return true; }

struct ChildProcess::State {
  int pid = -1;
  bool own_group = false;
  bool reaped = true;
  UniqueFd pidfd;  // invalid when the system has no process descriptors
  Pipes pipes;
  PendingInput input;
  CappedOutput out_sink;
  CappedOutput err_sink;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // Our pipe ends go first, as they always have; a child never reaped is then ended.
    pipes = Pipes{};
    if (!reaped) {
      terminate();
      (void)reap();
    }
  }

  void terminate() const {
    if (pid <= 0 || reaped) return;
    // The unreaped child keeps its id (and so its group id) from being reused, which makes
    // both kills safe. The second reaches the child even if it left its group.
    if (own_group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }

  Result<ExitStatus, std::error_code> reap() {
    if (reaped) return make_error(errno_error(ECHILD));
    int raw = 0;
    pid_t rc;
    do {
      rc = ::waitpid(pid, &raw, 0);
    } while (rc < 0 && errno == EINTR);
    // Whatever the outcome, nothing more can be learnt: never signal this id again.
    reaped = true;
    if (rc == pid) return status_of(raw);
    return make_error(rc < 0 ? errno_error() : errno_error(ECHILD));
  }

  // One wait for the pipes (and the child's end, with `watch_exit`) until `until`, then the
  // ready pipes served. True when the process descriptor reported the end.
  Result<bool, std::error_code> serve_ready_pipes(std::optional<Clock::time_point> until,
                                                  bool watch_exit) {
    PollSet polled;
    polled.watch(pipes.in, POLLOUT);
    polled.watch(pipes.out, POLLIN);
    polled.watch(pipes.err, POLLIN);
    if (watch_exit) polled.watch(pidfd, POLLIN);
    if (auto waited = polled.wait(until); !waited.ok()) return make_error(waited.error());
    if (polled.ready(pipes.in)) write_pending_input(pipes.in, input);
    for (auto [pipe, sink] : {std::pair{&pipes.out, &out_sink}, std::pair{&pipes.err, &err_sink}}) {
      if (!polled.ready(*pipe)) continue;
      if (auto drained = drain_ready_output(*pipe, *sink); !drained.ok()) {
        return make_error(drained.error());
      }
    }
    return polled.ready(pidfd);
  }

  // Feeds input and drains output until the child has ended, terminating it at `deadline`.
  Result<void, std::error_code> serve_until_exit(std::optional<Clock::time_point> deadline,
                                                 Output& output) {
    for (;;) {
      if (deadline && !output.timed_out && Clock::now() >= *deadline) {
        output.timed_out = true;
        terminate();
      }
      const auto pending_deadline = output.timed_out ? std::nullopt : deadline;
      auto exit_reported = serve_ready_pipes(next_wake(pending_deadline, pidfd.valid()),
                                             /*watch_exit=*/true);
      if (!exit_reported.ok()) return make_error(exit_reported.error());
      // Without a process descriptor, every wake-up asks whether the child has ended.
      if (pidfd.valid() && !exit_reported.value()) continue;
      auto ended = has_exited(pid);
      if (!ended.ok()) return make_error(ended.error());
      if (ended.value()) return {};
    }
  }

  // Drains what the child's descendants still write, for DRAIN_GRACE at most, then closes
  // every pipe.
  Result<void, std::error_code> drain_after_exit() {
    pipes.in.reset();
    const auto until = Clock::now() + DRAIN_GRACE;
    while (pipes.output_open() && Clock::now() < until) {
      auto served = serve_ready_pipes(until, /*watch_exit=*/false);
      if (!served.ok()) return make_error(served.error());
    }
    pipes = Pipes{};
    return {};
  }
};

Result<ChildProcess, ProcessError> ChildProcess::start(const ProcessCommand& command) {
  // A child that shares our standard input may be reading a terminal, which only works from
  // the foreground process group; without a time limit it needs no group of its own.
  const bool reads_our_stdin = !command.input && command.stdin_mode == StreamMode::Inherit;
  // A session leader leads its process group too, so terminate() reaches what it started.
  const bool new_session = command.no_terminal;
  const bool own_group = new_session || !(reads_our_stdin && !command.timeout);
  // Allocated first, so that nothing can fail between the spawn and taking ownership.
  auto state = std::make_unique<State>();
  auto spawned = spawn(command, {.own_group = own_group && !new_session,
                                 .new_session = new_session,
                                 .no_core_dump = command.no_core_dump,
                                 .pass_locks = true});
  if (!spawned.ok()) return spawn_error(spawned.error());
  state->pid = spawned.value().pid;
  state->reaped = false;
  state->own_group = own_group;
  state->out_sink = CappedOutput(command.output_cap);
  state->err_sink = CappedOutput(command.output_cap);
  state->pipes = std::move(spawned.value().pipes);
  if (state->pipes.in.valid() && command.input) state->input.bytes = *command.input;
  // Without process descriptors (old kernels) communicate() falls back to polling.
  state->pidfd = UniqueFd(open_pidfd(state->pid));
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

int ChildProcess::id() const { return state_ ? state_->pid : -1; }

void ChildProcess::terminate() const {
  if (state_) state_->terminate();
}

Result<ChildProcess::Output, ProcessError> ChildProcess::communicate(
    std::optional<Clock::time_point> deadline) {
  if (!state_) return wait_error(errno_error(ECHILD));
  State& child = *state_;
  std::optional<SigpipeBlock> sigpipe_block;
  if (child.pipes.in.valid()) sigpipe_block.emplace();
  if (child.input.bytes.empty()) child.pipes.in.reset();
  Output output;
  auto served = child.serve_until_exit(deadline, output);
  if (served.ok()) served = child.drain_after_exit();
  if (!served.ok()) return wait_error(served.error());
  output.out = child.out_sink.take();
  output.err = child.err_sink.take();
  return output;
}

Result<ExitStatus, ProcessError> ChildProcess::reap() {
  if (!state_) return wait_error(errno_error(ECHILD));
  auto status = state_->reap();
  if (!status.ok()) return wait_error(status.error());
  return status.value();
}

Result<void, ProcessError> spawn_detached(const ProcessCommand& command) {
  auto spawned =
      spawn(command, {.new_session = true, .all_null = true, .no_core_dump = command.no_core_dump});
  if (!spawned.ok()) return spawn_error(spawned.error());
  const int pid = spawned.value().pid;
  // The child may outlive us or not; either way it must not stay a zombie while we run.
  // Reaping this one id (never -1) leaves every other child to its owner.
  try {
    std::thread([pid] {
      int raw = 0;
      while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child runs on and is reaped when this process ends.
  }
  return {};
}

}  // namespace vesk::platform
