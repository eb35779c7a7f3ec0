// Windows process facility: CreateProcessW with an explicit list of inherited handles, the
// child in a job object so that a time limit ends everything it started, one thread per
// pipe. ChildProcess's State owns every handle.
#include <algorithm>
#include <array>
#include <atomic>
#include <cwctype>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "platform/windows_text.h"

namespace vesk::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still drained after the child has ended. Only descendants that
// outlive the child can hold the pipes open that long; their output is not waited for.
constexpr std::chrono::milliseconds DRAIN_GRACE{200};
// The longest pause of a reader that finds its pipe empty.
constexpr std::chrono::milliseconds READ_POLL_MAX{5};
// The exit code terminate() gives; a child that ends with it is reported as killed, with the
// number POSIX gives that signal, so callers see the same status on both platforms.
constexpr UINT TERMINATED_EXIT_CODE = 0x4B494C4C;
constexpr int TERMINATED_SIGNAL = 9;
constexpr DWORD PIPE_BUFFER = 64 * 1024;

Err<ProcessError> spawn_error(std::error_code code) {
  return make_error(ProcessError{ProcessError::Kind::SpawnFailed, code});
}
Err<ProcessError> wait_error(std::error_code code) {
  return make_error(ProcessError{ProcessError::Kind::WaitFailed, code});
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The name of an environment entry. Entries such as "=C:=C:\dir" (the per-drive current
// directories) have a name that starts with '='.
std::wstring_view env_name(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

// This process's environment with the command's changes applied: settings first, then
// removals. Names compare without regard to case, as Windows does.
Result<std::vector<std::wstring>, std::error_code> child_environment(
    const ProcessCommand& command) {
  std::vector<std::wstring> env;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      env.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(block);
  }
  auto erase_name = [&env](std::wstring_view name) {
    std::erase_if(env,
                  [name](const std::wstring& entry) { return same_name(env_name(entry), name); });
  };
  for (const auto& [name, value] : command.env_set) {
    if (name.empty() || name.find('=') != std::string::npos) {
      return make_error(std::make_error_code(std::errc::invalid_argument));
    }
    const std::wstring wide_name = to_wide(name);
    erase_name(wide_name);
    env.push_back(wide_name + L"=" + to_wide(value));
  }
  for (const auto& name : command.env_remove) erase_name(to_wide(name));
  return env;
}

// The environment block CreateProcessW wants: entries sorted by name without regard to
// case, each ended by a NUL, the whole ended by one more.
std::wstring environment_block(std::vector<std::wstring> env) {
  std::stable_sort(env.begin(), env.end(), [](const std::wstring& a, const std::wstring& b) {
    const auto x = env_name(a);
    const auto y = env_name(b);
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : env) {
    block += entry;
    block.push_back(L'\0');
  }
  if (env.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

bool is_regular_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool has_extension(std::wstring_view program) {
  const auto last_separator = program.find_last_of(L"\\/");
  const auto dot = program.rfind(L'.');
  return dot != std::wstring_view::npos &&
         (last_separator == std::wstring_view::npos || dot > last_separator);
}

// The program file: looked up on the child's PATH (the one after the command's changes)
// unless it names a directory, never in the current directory. ".exe" is added to a name
// without an extension, as the command interpreter would.
Result<std::wstring, std::error_code> resolve_program(const std::string& program,
                                                      const std::vector<std::wstring>& env) {
  const auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
  if (program.empty()) return make_error(missing);
  const std::wstring wide = to_wide(program);
  std::vector<std::wstring> names{wide};
  if (!has_extension(wide)) names.insert(names.begin(), wide + L".exe");
  if (wide.find_first_of(L"\\/") != std::wstring::npos) {
    for (const auto& name : names) {
      if (is_regular_file(name)) return name;
    }
    return make_error(missing);
  }
  std::wstring search;
  for (const auto& entry : env) {
    if (same_name(env_name(entry), L"PATH")) search = entry.substr(5);
  }
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(L';', start);
    if (end == std::wstring::npos) end = search.size();
    std::wstring dir = search.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (!dir.empty()) {
      if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      for (const auto& name : names) {
        if (is_regular_file(dir + name)) return dir + name;
      }
    }
    start = end + 1;
  }
  return make_error(missing);
}

// One argument as the C runtime's command-line parser reads it back: quoted when it is
// empty or holds white space or a quote; backslashes doubled only before a quote.
void append_quoted_argument(std::wstring& line, std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

std::wstring command_line(const ProcessCommand& command) {
  std::wstring line;
  append_quoted_argument(line, to_wide(command.program));
  for (const auto& arg : command.args) {
    line.push_back(L' ');
    append_quoted_argument(line, to_wide(arg));
  }
  return line;
}

// A pipe whose ends are not inheritable; the child's end is made inheritable only in the
// copy handed to the child.
Result<std::pair<OwnedHandle, OwnedHandle>, std::error_code> make_pipe() {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, PIPE_BUFFER)) {
    return make_error(last_windows_error());
  }
  return std::pair<OwnedHandle, OwnedHandle>(OwnedHandle(read_end), OwnedHandle(write_end));
}

// An inheritable duplicate of `handle`, so our own handle's flags never change.
Result<OwnedHandle, std::error_code> inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return make_error(last_windows_error());
  }
  return OwnedHandle(copy);
}

Result<OwnedHandle, std::error_code> open_null(bool for_reading) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle null(::CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr));
  if (!null.valid()) return make_error(last_windows_error());
  return null;
}

// The attribute list that names the only handles the child inherits and, when there is one,
// the job it starts in.
class StartAttributes {
 public:
  StartAttributes(std::vector<HANDLE> handles, HANDLE job)
      : handles_(std::move(handles)), job_(job) {}
  ~StartAttributes() {
    if (initialised_) ::DeleteProcThreadAttributeList(list());
  }
  StartAttributes(const StartAttributes&) = delete;
  StartAttributes& operator=(const StartAttributes&) = delete;

  Result<LPPROC_THREAD_ATTRIBUTE_LIST, std::error_code> build() {
    const DWORD count = 2;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(list(), count, 0, &size)) {
      return make_error(last_windows_error());
    }
    initialised_ = true;
    if (!handles_.empty() &&
        !::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return make_error(last_windows_error());
    }
    if (job_ != nullptr && !::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST,
                                                        &job_, sizeof job_, nullptr, nullptr)) {
      return make_error(last_windows_error());
    }
    return list();
  }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }
  std::vector<HANDLE> handles_;
  HANDLE job_;
  std::vector<char> storage_;
  bool initialised_ = false;
};

struct SpawnOptions {
  bool detached = false;  // out of our job, all streams on the null device
  // The job the child starts in. It is in the job from its first instruction: a child started
  // suspended and put in the job afterwards would stay suspended for ever if we died between.
  HANDLE job = nullptr;
};

struct Spawned {
  OwnedHandle process;
  OwnedHandle thread;
  DWORD id = 0;
  OwnedHandle stdin_pipe;
  OwnedHandle stdout_pipe;
  OwnedHandle stderr_pipe;
};

// One standard stream of the child: the handle it inherits, and our end when it is a pipe.
struct StreamEnds {
  OwnedHandle child;
  OwnedHandle parent;
};

// Opens the child's side of one standard stream. `child_reads` for standard input: a pipe's
// read end goes to the child and its write end stays with us.
Result<StreamEnds, std::error_code> open_stream(StreamMode mode, DWORD std_id, bool child_reads) {
  StreamEnds ends;
  switch (mode) {
    case StreamMode::Inherit: {
      const HANDLE ours = ::GetStdHandle(std_id);
      if (ours == nullptr || ours == INVALID_HANDLE_VALUE) break;  // we have none to give
      auto copy = inheritable_copy(ours);
      if (!copy.ok()) return make_error(copy.error());
      ends.child = std::move(copy).value();
      break;
    }
    case StreamMode::Null: {
      auto null = open_null(child_reads);
      if (!null.ok()) return make_error(null.error());
      ends.child = std::move(null).value();
      break;
    }
    case StreamMode::Pipe: {
      auto pipe = make_pipe();
      if (!pipe.ok()) return make_error(pipe.error());
      auto& [read_end, write_end] = pipe.value();
      auto copy = inheritable_copy(child_reads ? read_end.get() : write_end.get());
      if (!copy.ok()) return make_error(copy.error());
      ends.child = std::move(copy).value();
      ends.parent = child_reads ? std::move(write_end) : std::move(read_end);
      break;
    }
  }
  return ends;
}

// The child's three standard streams, in the order stdin, stdout, stderr. A detached child
// gets the null device on all three; input bytes make standard input a pipe.
Result<std::array<StreamEnds, 3>, std::error_code> open_streams(const ProcessCommand& command,
                                                                const SpawnOptions& options) {
  const bool has_input = command.input.has_value() && !options.detached;
  const auto mode = [&](StreamMode asked) { return options.detached ? StreamMode::Null : asked; };
  auto in =
      open_stream(mode(has_input ? StreamMode::Pipe : command.stdin_mode), STD_INPUT_HANDLE, true);
  if (!in.ok()) return make_error(in.error());
  auto out = open_stream(mode(command.stdout_mode), STD_OUTPUT_HANDLE, false);
  if (!out.ok()) return make_error(out.error());
  auto err = open_stream(mode(command.stderr_mode), STD_ERROR_HANDLE, false);
  if (!err.ok()) return make_error(err.error());
  return std::array<StreamEnds, 3>{std::move(in).value(), std::move(out).value(),
                                   std::move(err).value()};
}

// CreateProcessW with the streams as the child's standard handles, and those the only
// handles it inherits; in the job when there is one.
Result<PROCESS_INFORMATION, std::error_code> create_process(
    const std::wstring& program, const ProcessCommand& command, std::wstring environment,
    const std::array<StreamEnds, 3>& streams, HANDLE job, DWORD extra_flags) {
  std::vector<HANDLE> inherited;
  for (const StreamEnds& stream : streams) {
    if (stream.child.valid()) inherited.push_back(stream.child.get());
  }
  StartAttributes start_attributes(inherited, job);
  auto attributes = start_attributes.build();
  if (!attributes.ok()) return make_error(attributes.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams[0].child.get();
  startup.StartupInfo.hStdOutput = streams[1].child.get();
  startup.StartupInfo.hStdError = streams[2].child.get();
  startup.lpAttributeList = attributes.value();

  std::wstring line = command_line(command);
  const std::wstring dir = command.working_dir ? command.working_dir->wstring() : std::wstring();
  // A console without a window, which everything the child starts shares. A child without
  // a console (DETACHED_PROCESS) would make each console program it starts without flags of
  // its own (a hook's shell, a credential helper, ssh) open a console window. Under Wine
  // the console is a process of its own, started beside every child.
  const DWORD flags =
      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | extra_flags;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE, flags, environment.data(),
                        dir.empty() ? nullptr : dir.c_str(), &startup.StartupInfo, &info)) {
    return make_error(last_windows_error());
  }
  return info;
}

Result<Spawned, std::error_code> spawn(const ProcessCommand& command, const SpawnOptions& options,
                                       DWORD extra_flags) {
  auto env = child_environment(command);
  if (!env.ok()) return make_error(env.error());
  auto path = resolve_program(command.program, env.value());
  if (!path.ok()) return make_error(path.error());
  auto streams = open_streams(command, options);
  if (!streams.ok()) return make_error(streams.error());
  auto started = create_process(path.value(), command, environment_block(std::move(env).value()),
                                streams.value(), options.job, extra_flags);
  if (!started.ok()) return make_error(started.error());

  Spawned spawned;
  spawned.process.reset(started.value().hProcess);
  spawned.thread.reset(started.value().hThread);
  spawned.id = started.value().dwProcessId;
  spawned.stdin_pipe = std::move(streams.value()[0].parent);
  spawned.stdout_pipe = std::move(streams.value()[1].parent);
  spawned.stderr_pipe = std::move(streams.value()[2].parent);
  return spawned;
}

// Runs one pipe on its own thread. Readers ask the pipe for data before reading, so they
// never block and can be told to stop once the child has ended and the grace has passed.
struct PipeReader {
  HANDLE pipe = nullptr;
  CappedOutput bytes;
  std::atomic<bool> stop{false};
  std::error_code error;

  void run() {
    char buffer[PIPE_BUFFER];
    std::chrono::milliseconds pause{0};
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_BROKEN_PIPE) error = windows_error(code);
        return;  // every writer has closed its end
      }
      if (available == 0) {
        if (stop) return;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause + std::chrono::milliseconds{1}, READ_POLL_MAX);
        continue;
      }
      pause = std::chrono::milliseconds{0};
      DWORD got = 0;
      const DWORD want = std::min<DWORD>(available, sizeof buffer);
      if (!::ReadFile(pipe, buffer, want, &got, nullptr)) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_BROKEN_PIPE) error = windows_error(code);
        return;
      }
      bytes.append(std::string_view(buffer, got));
    }
  }
};

// Feeds the input and closes the pipe. Shared with its thread, which may outlive the call
// when a descendant holds the child's input open without reading it.
struct PipeWriter {
  OwnedHandle pipe;
  std::string bytes;
  void run() {
    std::size_t written = 0;
    while (written < bytes.size()) {
      DWORD done = 0;
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, PIPE_BUFFER));
      // A failure means the child no longer reads; what arrived is what it gets.
      if (!::WriteFile(pipe.get(), bytes.data() + written, chunk, &done, nullptr)) break;
      written += done;
    }
    pipe.reset();
  }
};

ExitStatus status_of(DWORD code) {
  ExitStatus status;
  if (code == TERMINATED_EXIT_CODE) {
    status.signal = TERMINATED_SIGNAL;
  } else {
    status.code = static_cast<int>(code);
  }
  return status;
}

std::error_code set_job_limits(HANDLE job, DWORD flags) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = flags;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return last_windows_error();
  }
  return {};
}

// Its processes may leave the job for jobs of their own (a detached start), and a child that
// ends leaves its descendants running.
constexpr DWORD JOB_LIMITS = JOB_OBJECT_LIMIT_BREAKAWAY_OK;

// A job object for one child, ended with its last handle until let_job_outlive_us(). The
// child's process exists before CreateProcessW has made it run: were we killed in between,
// it would never run and never end, holding its inherited handles and its working
// directory, unless the job ended it with us.
Result<OwnedHandle, std::error_code> make_job() {
  OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return make_error(last_windows_error());
  if (auto failed = set_job_limits(job.get(), JOB_LIMITS | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE)) {
    return make_error(failed);
  }
  return job;
}

// Once the child runs, it and what it starts outlive us, as on POSIX.
std::error_code let_job_outlive_us(HANDLE job) { return set_job_limits(job, JOB_LIMITS); }

}  // namespace

struct ChildProcess::State {
  int id = -1;
  bool reaped = true;
  OwnedHandle process;  // held until the end, so the child's id is never reused meanwhile
  OwnedHandle job;      // the child and everything it starts that does not break away
  OwnedHandle stdin_pipe;
  OwnedHandle stdout_pipe;
  OwnedHandle stderr_pipe;
  std::optional<std::size_t> output_cap;
  std::string input;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    // Our pipe ends go first; a child never reaped is then ended.
    stdin_pipe.reset();
    stdout_pipe.reset();
    stderr_pipe.reset();
    if (!reaped) {
      terminate();
      (void)reap();
    }
  }

  void terminate() const {
    if (!process.valid() || reaped) return;
    if (job.valid()) ::TerminateJobObject(job.get(), TERMINATED_EXIT_CODE);
    ::TerminateProcess(process.get(), TERMINATED_EXIT_CODE);
  }

  Result<ExitStatus, std::error_code> reap() {
    if (reaped) return make_error(std::make_error_code(std::errc::no_child_process));
    reaped = true;
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
      return make_error(last_windows_error());
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return make_error(last_windows_error());
    return status_of(code);
  }

  // Waits for the child to end, terminating it past the deadline; the pipes are served by
  // their own threads meanwhile.
  std::error_code wait_for_exit(std::optional<Clock::time_point> deadline, bool& timed_out) {
    for (;;) {
      DWORD wait_ms = INFINITE;
      if (deadline && !timed_out) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        wait_ms = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 1 << 30));
      }
      const DWORD waited = ::WaitForSingleObject(process.get(), wait_ms);
      if (waited == WAIT_OBJECT_0) return {};
      if (waited == WAIT_TIMEOUT) {
        timed_out = true;
        terminate();
        continue;
      }
      const std::error_code failure = last_windows_error();
      terminate();
      ::WaitForSingleObject(process.get(), INFINITE);
      return failure;
    }
  }
};

std::string_view null_device() { return "NUL"; }

bool git_shell_known_to_run_any_command() { return false; }

Result<ChildProcess, ProcessError> ChildProcess::start(const ProcessCommand& command) {
  // Allocated first, so that nothing can fail between the spawn and taking ownership.
  auto state = std::make_unique<State>();
  auto job = make_job();
  if (!job.ok()) return spawn_error(job.error());
  auto spawned = spawn(command, {.job = job.value().get()}, 0);
  if (!spawned.ok()) return spawn_error(spawned.error());
  // Failing here, the job's handle goes on return and the child with it.
  if (auto failed = let_job_outlive_us(job.value().get())) return spawn_error(failed);
  Spawned& child_parts = spawned.value();

  state->id = static_cast<int>(child_parts.id);
  state->process = std::move(child_parts.process);
  state->job = std::move(job.value());
  state->reaped = false;
  state->stdin_pipe = std::move(child_parts.stdin_pipe);
  state->stdout_pipe = std::move(child_parts.stdout_pipe);
  state->stderr_pipe = std::move(child_parts.stderr_pipe);
  state->output_cap = command.output_cap;
  if (state->stdin_pipe.valid() && command.input) state->input = *command.input;
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

int ChildProcess::id() const { return state_ ? state_->id : -1; }

void ChildProcess::terminate() const {
  if (state_) state_->terminate();
}

Result<ChildProcess::Output, ProcessError> ChildProcess::communicate(
    std::optional<Clock::time_point> deadline) {
  if (!state_) return wait_error(std::make_error_code(std::errc::no_child_process));
  State& child = *state_;
  Output output;
  std::shared_ptr<PipeWriter> writer;
  std::thread writer_thread;
  if (child.stdin_pipe.valid()) {
    writer = std::make_shared<PipeWriter>();
    writer->pipe.reset(child.stdin_pipe.release());
    writer->bytes = std::move(child.input);
    if (writer->bytes.empty()) {
      writer->pipe.reset();
    } else {
      writer_thread = std::thread([writer] { writer->run(); });
    }
  }
  PipeReader out_reader;
  PipeReader err_reader;
  out_reader.bytes = CappedOutput(child.output_cap);
  err_reader.bytes = CappedOutput(child.output_cap);
  std::thread out_thread;
  std::thread err_thread;
  if (child.stdout_pipe.valid()) {
    out_reader.pipe = child.stdout_pipe.get();
    out_thread = std::thread([&out_reader] { out_reader.run(); });
  }
  if (child.stderr_pipe.valid()) {
    err_reader.pipe = child.stderr_pipe.get();
    err_thread = std::thread([&err_reader] { err_reader.run(); });
  }

  const std::error_code wait_failure = child.wait_for_exit(deadline, output.timed_out);

  // The child has ended: its output is drained for a short grace, then left to whatever
  // descendant still holds the pipes.
  const auto drain_until = Clock::now() + DRAIN_GRACE;
  auto finish = [&drain_until](std::thread& thread, PipeReader& reader) {
    if (!thread.joinable()) return;
    while (Clock::now() < drain_until) {
      DWORD available = 0;
      if (!::PeekNamedPipe(reader.pipe, nullptr, 0, nullptr, &available, nullptr)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    reader.stop = true;
    thread.join();
  };
  finish(out_thread, out_reader);
  finish(err_thread, err_reader);
  if (writer_thread.joinable()) writer_thread.detach();
  child.stdout_pipe.reset();
  child.stderr_pipe.reset();
  if (wait_failure) return wait_error(wait_failure);
  for (const auto* reader : {&out_reader, &err_reader}) {
    if (reader->error) return wait_error(reader->error);
  }
  output.out = out_reader.bytes.take();
  output.err = err_reader.bytes.take();
  return output;
}

Result<ExitStatus, ProcessError> ChildProcess::reap() {
  if (!state_) return wait_error(std::make_error_code(std::errc::no_child_process));
  auto status = state_->reap();
  if (!status.ok()) return wait_error(status.error());
  return status.value();
}

Result<void, ProcessError> spawn_detached(const ProcessCommand& command) {
  // Out of any job we are in, so that ending us (or our job) leaves it running, and in a
  // process group of its own, so that a console interrupt of ours does not reach it.
  constexpr DWORD DETACHED_FLAGS = CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
  auto spawned = spawn(command, {.detached = true}, DETACHED_FLAGS);
  if (!spawned.ok() && spawned.error() == std::errc::permission_denied) {
    // Our job forbids breaking away: the child stays in it, as the job's owner decided.
    spawned = spawn(command, {.detached = true}, CREATE_NEW_PROCESS_GROUP);
  }
  if (!spawned.ok()) return spawn_error(spawned.error());
  // Nothing to reap on Windows: closing the handles lets the system forget the process.
  return {};
}

}  // namespace vesk::platform
