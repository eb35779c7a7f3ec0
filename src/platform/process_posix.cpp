// POSIX process facility: posix_spawn with an argument list, pipes drained with poll, the
// child in its own process group so a time limit can end everything it started.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace vesk::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still drained after the child has ended. Only descendants that
// outlive the child can hold the pipes open that long; their output is not waited for.
constexpr std::chrono::milliseconds DRAIN_GRACE{200};
// Exit checks while waiting, on systems without process descriptors.
constexpr std::chrono::milliseconds EXIT_POLL_SLICE{5};

std::error_code last_error() { return {errno, std::system_category()}; }
std::error_code error_of(int number) { return {number, std::system_category()}; }

Err<ProcessError> spawn_error(std::error_code code) {
  return make_error(ProcessError{ProcessError::Kind::SpawnFailed, code});
}
Err<ProcessError> wait_error(std::error_code code) {
  return make_error(ProcessError{ProcessError::Kind::WaitFailed, code});
}

void close_fd(int& fd) {
  if (fd >= 0) {
    // Linux releases the descriptor even when close reports EINTR, so never retry.
    ::close(fd);
    fd = -1;
  }
}

// An owned descriptor, closed when it goes away.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close_fd(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close_fd(fd_); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// A close-on-exec pipe whose ends are never 0, 1 or 2: a child end on one of those numbers
// would keep its close-on-exec flag through dup2 and vanish at exec.
Result<std::pair<Fd, Fd>, std::error_code> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return make_error(last_error());
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  for (Fd* end : {&read_end, &write_end}) {
    if (end->get() > 2) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return make_error(last_error());
    *end = Fd(moved);
  }
  return std::pair<Fd, Fd>(std::move(read_end), std::move(write_end));
}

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
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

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
      return make_error(error_of(EINVAL));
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
  if (program.empty()) return make_error(error_of(ENOENT));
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
  return make_error(error_of(ENOENT));
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Signals the child gets at their default action even if this process ignores them.
void default_signals(sigset_t* set) {
  ::sigemptyset(set);
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::sigaddset(set, sig);
}

struct SpawnOptions {
  bool own_group = false;
  bool new_session = false;
  bool all_null = false;
};

struct Spawned {
  int pid = -1;
  Fd stdin_fd;
  Fd stdout_fd;
  Fd stderr_fd;
};

Result<Spawned, std::error_code> spawn(const ProcessCommand& command, const SpawnOptions& options) {
  auto env = child_environment(command);
  if (!env.ok()) return make_error(env.error());
  auto path = resolve_program(command.program, env.value());
  if (!path.ok()) return make_error(path.error());

  SpawnSetup setup;
  if (!setup.ok()) return make_error(error_of(ENOMEM));

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_group) flags |= POSIX_SPAWN_SETPGROUP;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  sigset_t empty;
  ::sigemptyset(&empty);
  sigset_t defaults;
  default_signals(&defaults);
  if (int rc = ::posix_spawnattr_setflags(setup.attr(), flags)) return make_error(error_of(rc));
  if (int rc = ::posix_spawnattr_setsigmask(setup.attr(), &empty)) {
    return make_error(error_of(rc));
  }
  if (int rc = ::posix_spawnattr_setsigdefault(setup.attr(), &defaults)) {
    return make_error(error_of(rc));
  }
  if (options.own_group) {
    if (int rc = ::posix_spawnattr_setpgroup(setup.attr(), 0)) return make_error(error_of(rc));
  }

  Spawned spawned;
  // Child ends stay open here until the spawn is done, then close with this scope.
  Fd child_ends[3];
  const bool has_input = command.input.has_value() && !options.all_null;
  const StreamMode modes[3] = {
      options.all_null ? StreamMode::Null : (has_input ? StreamMode::Pipe : command.stdin_mode),
      options.all_null ? StreamMode::Null : command.stdout_mode,
      options.all_null ? StreamMode::Null : command.stderr_mode};
  Fd* parent_ends[3] = {&spawned.stdin_fd, &spawned.stdout_fd, &spawned.stderr_fd};
  for (int stream = 0; stream < 3; ++stream) {
    int rc = 0;
    switch (modes[stream]) {
      case StreamMode::Inherit:
        break;
      case StreamMode::Null:
        rc = ::posix_spawn_file_actions_addopen(setup.actions(), stream, "/dev/null",
                                                stream == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case StreamMode::Pipe: {
        auto pipe = make_pipe();
        if (!pipe.ok()) return make_error(pipe.error());
        auto& [read_end, write_end] = pipe.value();
        if (stream == 0) {
          child_ends[0] = std::move(read_end);
          *parent_ends[0] = std::move(write_end);
        } else {
          child_ends[stream] = std::move(write_end);
          *parent_ends[stream] = std::move(read_end);
        }
        rc = ::posix_spawn_file_actions_adddup2(setup.actions(), child_ends[stream].get(), stream);
        break;
      }
    }
    if (rc != 0) return make_error(error_of(rc));
  }
  if (command.working_dir) {
    if (int rc =
            ::posix_spawn_file_actions_addchdir_np(setup.actions(), command.working_dir->c_str())) {
      return make_error(error_of(rc));
    }
  }

  std::vector<std::string> argv_texts;
  argv_texts.reserve(command.args.size() + 1);
  argv_texts.push_back(command.program);
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(env.value());

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.value().c_str(), setup.actions(), setup.attr(),
                               argv.data(), envp.data());
  if (rc != 0) return make_error(error_of(rc));
  spawned.pid = pid;
  if (spawned.stdin_fd.get() >= 0) {
    // The writer must never block: a child that stops reading would stall the drain loop.
    const int fl = ::fcntl(spawned.stdin_fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(spawned.stdin_fd.get(), F_SETFL, fl | O_NONBLOCK);
  }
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
    if (errno != EINTR) return make_error(last_error());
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

}  // namespace

std::string ProcessError::describe() const {
  const char* what = kind == Kind::SpawnFailed ? "spawn failed: " : "wait failed: ";
  return what + code.message();
}

Result<ChildProcess, ProcessError> ChildProcess::start(const ProcessCommand& command) {
  // A child that shares our standard input may be reading a terminal, which only works from
  // the foreground process group; without a time limit it needs no group of its own.
  const bool reads_our_stdin = !command.input && command.stdin_mode == StreamMode::Inherit;
  const bool own_group = !(reads_our_stdin && !command.timeout);
  auto spawned = spawn(command, {.own_group = own_group});
  if (!spawned.ok()) return spawn_error(spawned.error());
  ChildProcess child;
  child.pid_ = spawned.value().pid;
  child.reaped_ = false;
  child.own_group_ = own_group;
  child.stdin_fd_ = spawned.value().stdin_fd.release();
  child.stdout_fd_ = spawned.value().stdout_fd.release();
  child.stderr_fd_ = spawned.value().stderr_fd.release();
  if (child.stdin_fd_ >= 0 && command.input) child.input_ = *command.input;
  // Without process descriptors (old kernels) communicate() falls back to polling.
  child.pidfd_ = open_pidfd(child.pid_);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      input_(std::move(other.input_)),
      reaped_(std::exchange(other.reaped_, true)),
      own_group_(other.own_group_) {}

ChildProcess::~ChildProcess() {
  close_pipes();
  if (!reaped_) {
    terminate();
    (void)reap();
  }
  close_fd(pidfd_);
}

void ChildProcess::close_pipes() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

void ChildProcess::terminate() const {
  if (pid_ <= 0 || reaped_) return;
  // The unreaped child keeps its id (and so its group id) from being reused, which makes
  // both kills safe. The second reaches the child even if it left its group.
  if (own_group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

Result<ChildProcess::Output, ProcessError> ChildProcess::communicate(
    std::optional<Clock::time_point> deadline) {
  Output output;
  std::optional<SigpipeBlock> sigpipe_block;
  if (stdin_fd_ >= 0) sigpipe_block.emplace();
  std::size_t written = 0;
  if (stdin_fd_ >= 0 && input_.empty()) close_fd(stdin_fd_);

  bool exited = false;
  std::optional<Clock::time_point> drain_until;
  char buffer[65536];

  for (;;) {
    const auto now = Clock::now();
    if (!exited && deadline && !output.timed_out && now >= *deadline) {
      output.timed_out = true;
      terminate();
    }
    if (exited) {
      close_fd(stdin_fd_);
      if ((stdout_fd_ < 0 && stderr_fd_ < 0) || now >= *drain_until) break;
    }

    pollfd fds[4];
    nfds_t count = 0;
    int* owners[4] = {};
    auto watch = [&](int& fd, short events) {
      if (fd < 0) return;
      fds[count] = pollfd{fd, events, 0};
      owners[count] = &fd;
      ++count;
    };
    watch(stdin_fd_, POLLOUT);
    watch(stdout_fd_, POLLIN);
    watch(stderr_fd_, POLLIN);
    if (!exited) watch(pidfd_, POLLIN);

    std::optional<Clock::time_point> wake;
    if (exited) {
      wake = drain_until;
    } else {
      if (deadline && !output.timed_out) wake = deadline;
      if (pidfd_ < 0) {
        const auto slice = now + EXIT_POLL_SLICE;
        wake = wake ? std::min(*wake, slice) : slice;
      }
    }
    const int ready = ::poll(fds, count, poll_timeout_ms(now, wake));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return wait_error(last_error());
    }

    // Without a process descriptor, every wake-up asks whether the child has ended.
    bool exit_signalled = pidfd_ < 0;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = *owners[i];
      if (&fd == &pidfd_) {
        exit_signalled = true;
        continue;
      }
      if (&fd == &stdin_fd_) {
        const std::size_t chunk = std::min<std::size_t>(input_.size() - written, 65536);
        const ssize_t n = ::write(fd, input_.data() + written, chunk);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
          if (written == input_.size()) close_fd(fd);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
          // EPIPE and friends: the child no longer reads; what arrived is what it gets.
          close_fd(fd);
        }
        continue;
      }
      std::string& sink = &fd == &stdout_fd_ ? output.out : output.err;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        close_fd(fd);
      } else if (errno != EINTR && errno != EAGAIN) {
        return wait_error(last_error());
      }
    }

    if (!exited && exit_signalled) {
      auto done = has_exited(pid_);
      if (!done.ok()) return wait_error(done.error());
      if (done.value()) {
        exited = true;
        drain_until = Clock::now() + DRAIN_GRACE;
      }
    }
  }
  close_pipes();
  return output;
}

Result<ExitStatus, ProcessError> ChildProcess::reap() {
  if (reaped_) return wait_error(error_of(ECHILD));
  int raw = 0;
  for (;;) {
    const pid_t rc = ::waitpid(pid_, &raw, 0);
    if (rc == pid_) break;
    if (rc < 0 && errno == EINTR) continue;
    const auto error = rc < 0 ? last_error() : error_of(ECHILD);
    reaped_ = true;  // nothing more can be learnt; never signal this id again
    return wait_error(error);
  }
  reaped_ = true;
  return status_of(raw);
}

Result<ProcessResult, ProcessError> run_process(const ProcessCommand& command) {
  auto started = ChildProcess::start(command);
  if (!started.ok()) return make_error(std::move(started).error());
  ChildProcess& child = started.value();
  std::optional<Clock::time_point> deadline;
  if (command.timeout) deadline = Clock::now() + *command.timeout;
  auto output = child.communicate(deadline);
  if (!output.ok()) return make_error(std::move(output).error());
  auto status = child.reap();
  if (!status.ok()) return make_error(std::move(status).error());
  ProcessResult result;
  result.status = status.value();
  result.timed_out = output.value().timed_out;
  result.out = std::move(output.value().out);
  result.err = std::move(output.value().err);
  return result;
}

Result<void, ProcessError> spawn_detached(const ProcessCommand& command) {
  auto spawned = spawn(command, {.new_session = true, .all_null = true});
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
