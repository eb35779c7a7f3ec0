// Shared unit-test helpers.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

#include "base/text.h"
#include "common/time_limit_factor.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "vesk/path_text.h"

namespace vesk::test {
namespace {

// Gives nullopt for anything read_env does not report as text, so a caller sees such a value as an
// absent variable.
std::optional<std::string> current_env(const std::string& name) {
  const auto value = platform::read_env(name);
  if (!value.is_text()) return std::nullopt;
  return value.text;
}

// Searches the PATH directories in order and returns the first regular file of that name. With no
// match it returns the bare name, leaving the lookup to whoever starts the program.
std::string find_on_path(std::string_view program) {
  const auto path = platform::read_env("PATH");
#ifdef _WIN32
  constexpr char LIST_SEPARATOR = ';';
  const std::string name = std::string(program) + ".exe";
#else
  constexpr char LIST_SEPARATOR = ':';
  const std::string name(program);
#endif
  std::stringstream dirs(path.text);
  std::string dir;
  while (std::getline(dirs, dir, LIST_SEPARATOR)) {
    // An empty entry, as between the colons of "/bin::/usr/bin", would make the candidate a bare
    // relative name, looked up in the working directory.
    if (dir.empty()) continue;
    const fs::path candidate = path_from_text(dir) / path_from_text(name);
    // With an error code, a PATH entry that cannot be examined counts as no match and does not
    // throw.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return path_text_lossy(candidate);
  }
  return std::string(program);
}

}  // namespace

TempDir::TempDir() {
  // One generator per thread, seeded once: threads need no lock and draw their own names.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    const fs::path candidate = base / ("vesk-test-" + std::to_string(random()));
    std::error_code ec;
    // create_directory returns false without an error when the directory already exists. Only true
    // means that this object made it, and so may delete it in the destructor; otherwise the loop
    // draws another name.
    if (fs::create_directory(candidate, ec)) {
      // Links in the temporary path are resolved, so that path() agrees with programs that report
      // resolved paths.
      path_ = fs::canonical(candidate);
      return;
    }
    // A name taken by something else is worth another draw; any other error would come back on
    // each draw and loop forever.
    if (ec && ec != std::errc::file_exists) throw fs::filesystem_error("temp dir", candidate, ec);
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken the owner's rights to this directory away, and without them its entries
  // could not be removed. Errors are dropped, as a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  (void)platform::remove_tree(path_);
}

// name_ is declared before previous_, so it is already filled when the old value is read, and that
// happens before the body changes the variable.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(current_env(name_)) {
  const auto changed = value ? platform::set_env(name_, *value) : platform::remove_env(name_);
  if (!changed.ok()) {
    // FAIL() returns from the function it stands in, so it gets a lambda of its own.
    [&] {
      FAIL() << "failed to set environment variable " << name_ << ": " << changed.error().message();
    }();
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    (void)platform::set_env(name_, *previous_);
  } else {
    (void)platform::remove_env(name_);
  }
}

DataHomeGuard::DataHomeGuard(const fs::path& home) : env_("ZEM_HOME", path_text_lossy(home)) {}

// dir_ is declared before guard_: the directory exists before ZEM_HOME names it, and the variable
// is restored before the directory is removed.
ScopedDataHome::ScopedDataHome() : guard_(dir_.path()) {}

std::string path_with_first(const fs::path& dir) {
#ifdef _WIN32
  constexpr char LIST_SEPARATOR = ';';
#else
  constexpr char LIST_SEPARATOR = ':';
#endif
  const auto old_path = current_env("PATH");
  // With dir /tmp/x, a PATH of "/bin:/usr/bin" becomes "/tmp/x:/bin:/usr/bin". Without an old PATH
  // no separator is added, since POSIX reads an empty entry as the current directory.
  return path_text_lossy(dir) + (old_path ? LIST_SEPARATOR + *old_path : std::string());
}

// PATH changes last, once the script is complete and executable, which is why path_ is an optional
// filled in the body. On destruction PATH is restored before the directory goes.
FakeProgram::FakeProgram(std::string_view name, std::string_view script_body) {
  const fs::path script = dir_.path() / name;
  write_file(script, "#!/bin/sh\n" + std::string(script_body) + "\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  path_.emplace("PATH", path_with_first(dir_.path()));
}

std::string FakeGit::real_git() {
  // Looked up once per process, at the first call. That call has to come while the real git is
  // still the first on PATH; later ones get the same path even under a FakeGit or NoGitOnPath.
  static const std::string path = find_on_path("git");
  return path;
}

NoGitOnPath::NoGitOnPath() : path_("PATH", path_text_lossy(dir_.path())) {}

// GIT_CONFIG_GLOBAL takes the place of git's per-user configuration files, so HOME can stay as it
// is.
IsolatedGitConfig::IsolatedGitConfig()
    : global_("GIT_CONFIG_GLOBAL", path_text_lossy(dir_.path() / "gitconfig")),
      no_system_("GIT_CONFIG_NOSYSTEM", "1") {
  write_file(dir_.path() / "gitconfig", "");
}

GitRun git_in(const fs::path& dir, const std::vector<std::string>& args) {
  platform::ProcessCommand command;
  // The full path keeps fixture commands away from a fake git that is first on PATH.
  command.program = FakeGit::real_git();
  command.args = {"-C", path_argument(dir)};
  command.args.insert(command.args.end(), args.begin(), args.end());
  // git prefers these variables to user.name and user.email, so commits work without any
  // configuration.
  command.env_set = {{"GIT_AUTHOR_NAME", TEST_GIT_NAME},
                     {"GIT_AUTHOR_EMAIL", TEST_GIT_EMAIL},
                     {"GIT_COMMITTER_NAME", TEST_GIT_NAME},
                     {"GIT_COMMITTER_EMAIL", TEST_GIT_EMAIL}};
  const auto result = platform::run_process(command);
  // A git that cannot be started yields the default GitRun with exit code -1, which git_ok then
  // reports as a failure too.
  if (!result.ok()) {
    ADD_FAILURE() << "cannot run git: " << result.error().describe();
    return {};
  }
  const auto& run = result.value();
  // A run that has no exit code becomes -1, so it cannot pass for success. Trimming turns an
  // output of "main\n" into "main", ready to compare.
  return {run.status.code.value_or(-1), trim_white_space(decode_utf8_lossy(run.out)),
          decode_utf8_lossy(run.err)};
}

// The failure is recorded without ending the test: the caller goes on with whatever git printed.
std::string git_ok(const fs::path& dir, const std::vector<std::string>& args) {
  GitRun run = git_in(dir, args);
  if (run.exit_code != 0) {
    std::string joined;
    for (const auto& arg : args) joined += " " + arg;
    ADD_FAILURE() << "git" << joined << " in " << dir << " exited " << run.exit_code << ": "
                  << run.err;
  }
  return run.out;
}

namespace {

#ifndef _WIN32
// The defaults stand for an ended process: if the fields cannot be read, state stays 'X', which
// process_running takes as not running.
struct ProcessStat {
  char state = 'X';
  std::string parent;
};

// The state and parent id from /proc/<pid>/stat; absent when there is no such process.
std::optional<ProcessStat> process_stat(std::string_view pid) {
  std::ifstream stat("/proc/" + std::string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The state and the parent follow the parenthesised command name, which may itself
  // hold ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  // For "42 (a) b) S 7" the last ')' is at index 8, so the rest starts at index 10 with "S 7":
  // state 'S', parent "7".
  std::istringstream rest(line.substr(close + 2));
  ProcessStat result;
  rest >> result.state >> result.parent;
  return result;
}

// The result is ignored and stderr discarded, because the process may already have ended by the
// time kill runs.
void signal_process(std::string_view signal, std::string_view pid) {
  platform::ProcessCommand command;
  command.program = "kill";
  command.args = {std::string(signal), std::string(pid)};
  command.stderr_mode = platform::StreamMode::Null;
  (void)platform::run_process(command);
}
#endif

}  // namespace

#ifdef _WIN32
// Windows: asked through a process handle; no /proc and no kill(1).
bool process_running(std::string_view pid) {
  const HANDLE process =
      ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(std::string(pid))));
  if (process == nullptr) return false;
  // A process handle is signalled once the process ends, so a wait of zero milliseconds that times
  // out means it still runs.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}
#else
bool process_running(std::string_view pid) {
  const auto stat = process_stat(pid);
  // A zombie keeps its /proc entry until its parent reaps it, so an existing entry alone does not
  // prove that the process runs.
  return stat && stat->state != 'Z' && stat->state != 'X';
}

#endif

bool process_ends(std::string_view pid) {
  // Ending is asynchronous for processes we do not reap ourselves, and an orphaned git may
  // still be finishing its command, slowly where process starts are slow.
  const auto deadline =
      std::chrono::steady_clock::now() + scaled_time_limit(std::chrono::seconds(5));
  while (process_running(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asked afresh, so that an end just before the deadline still counts; true means the process has
  // ended.
  return !process_running(pid);
}

#ifdef _WIN32
void kill_process(std::string_view pid) {
  const HANDLE process =
      ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::stoul(std::string(pid))));
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
}
#else
void kill_process(std::string_view pid) { signal_process("-9", pid); }
#endif

#ifdef _WIN32
namespace {

DWORD process_id(std::string_view pid) { return static_cast<DWORD>(std::stoul(std::string(pid))); }

// Suspends every thread of the process that is not suspended yet; false when it found none.
bool suspend_running_threads(DWORD process) {
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // in the loop.
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  bool suspended_one = false;
  THREADENTRY32 entry{};
  // Thread32First fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process) continue;
    const HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    // SuspendThread returns the previous suspend count: 0 for a thread that was running, 1 or more
    // for one already stopped, and the largest DWORD on failure. Only 0 makes stop_process look
    // again.
    if (::SuspendThread(thread) == 0) suspended_one = true;
    ::CloseHandle(thread);
  }
  ::CloseHandle(snapshot);
  return suspended_one;
}

// When the process was created, or nothing when it cannot be asked.
std::optional<ULONGLONG> creation_time(DWORD process) {
  const HANDLE handle = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
  if (handle == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool known = ::GetProcessTimes(handle, &created, &exited, &kernel, &user) != 0;
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  // Joins the two 32-bit halves into one number, so that creation times can be compared directly.
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The console host Wine starts for a process it gives a console (conhost.exe, whose name the
// snapshot leaves empty while it starts) belongs to the system, not to what the process ran;
// one whose process was killed while starting runs on (scripts/windows-probe shows it).
bool is_console_host(const PROCESSENTRY32W& entry) {
  return entry.szExeFile[0] == L'\0' || ::lstrcmpiW(entry.szExeFile, L"conhost.exe") == 0;
}

}  // namespace

// Windows has no SIGSTOP: every thread is suspended, again until no running one is left, as a
// thread can start between one look at the threads and suspending them.
void stop_process(std::string_view pid) {
  const DWORD process = process_id(pid);
  // Ends after the first pass that finds no running thread. The cap of 100 passes bounds the loop
  // for a process that keeps starting threads.
  for (int pass = 0; pass < 100 && suspend_running_threads(process); ++pass) {
  }
}

// Processes name their parent by id only, and ids are reused: a child is only one made after
// the parent.
std::vector<std::string> child_processes(std::string_view pid) {
  const DWORD parent = process_id(pid);
  const auto parent_created = creation_time(parent);
  std::vector<std::string> children;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (!parent_created || snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != parent || is_console_host(entry)) continue;
    const std::string child = std::to_string(entry.th32ProcessID);
    const auto created = creation_time(entry.th32ProcessID);
    // If id 40 was reused by a process created at time 200, a process created at 100 that names 40
    // as parent belongs to an earlier holder and is left out. Equal times are accepted.
    if (created && *created >= *parent_created && process_running(child)) {
      children.push_back(child);
    }
  }
  ::CloseHandle(snapshot);
  return children;
}
#else
void stop_process(std::string_view pid) { signal_process("-STOP", pid); }

std::vector<std::string> child_processes(std::string_view pid) {
  std::vector<std::string> children;
  std::error_code ec;
  for (fs::directory_iterator entries("/proc", ec); !ec && entries != fs::directory_iterator();
       entries.increment(ec)) {
    const std::string name = entries->path().filename().string();
    // Only the all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = process_stat(name);
    // A process can end between the listing and the read, in which case stat is absent. Parents
    // are compared as text, so pid must be plain decimal without leading zeros.
    if (stat && stat->parent == pid && process_running(name)) children.push_back(name);
  }
  return children;
}
#endif

CapturedStderr::CapturedStderr() { ::testing::internal::CaptureStderr(); }

CapturedStderr::~CapturedStderr() {
  // Runs when a test leaves before finish(); otherwise the redirection would outlast the object
  // and block the next capture.
  if (capturing_) (void)::testing::internal::GetCapturedStderr();
}

std::string CapturedStderr::finish() {
  // Cleared so that the destructor does not end the capture a second time.
  capturing_ = false;
  return ::testing::internal::GetCapturedStderr();
}

std::error_code write_bytes(const fs::path& path, std::string_view contents) {
#ifdef _WIN32
  std::FILE* file = ::_wfopen(path.c_str(), L"wb");
#else
  std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
  if (file == nullptr) return {errno, std::generic_category()};
  const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
  // Saved at once, because fclose may overwrite errno.
  const int write_error = errno;
  // Buffered bytes may reach the file only here, so a full disk can show up as a failed close
  // after a successful fwrite.
  const bool closed = std::fclose(file) == 0;
  if (!written) return {write_error, std::generic_category()};
  if (!closed) return {errno, std::generic_category()};
  return {};
}

void write_file(const fs::path& path, std::string_view contents) {
  if (const std::error_code error = write_bytes(path, contents)) {
    throw std::runtime_error("cannot write " + path_text_lossy(path) + ": " + error.message());
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  return buffer.str();
}

fs::path name_that_is_not_text(const std::string& suffix) {
#ifdef _WIN32
  // 0xD800 is the first half of a surrogate pair; without a second half after it the name is not
  // valid UTF-16.
  return fs::path(std::wstring(1, wchar_t{0xD800})) += suffix;
#else
  return fs::path("\xFF" + suffix);
#endif
}

// Needs a writable directory without a "case-probe" of its own, since that file would be emptied
// and then removed.
bool folds_case(const fs::path& dir) {
  const fs::path probe = dir / "case-probe";
  write_file(probe, "");
  std::error_code ec;
  const bool folds = fs::exists(dir / "CASE-PROBE", ec);
  fs::remove(probe, ec);
#ifdef _WIN32
  EXPECT_TRUE(folds) << "a Windows file system that tells case apart";
#endif
  return folds;
}

AgentId agent_id(std::string_view text) {
  auto agent = AgentId::from_text(text);
  if (!agent) {
    ADD_FAILURE() << "not an agent id: " << text;
    // The dereference relies on "invalid" being a well-formed agent id itself.
    return *AgentId::from_text("invalid");
  }
  return *agent;
}

void make_fifo(const fs::path& path) {
  platform::ProcessCommand command;
  command.program = "mkfifo";
  command.args = {path.string()};
  const auto result = platform::run_process(command);
  // An absent exit code also compares unequal to 0 and so counts as a failure.
  if (!result.ok() || result.value().status.code != 0) ADD_FAILURE() << "cannot mkfifo " << path;
}

}  // namespace vesk::test
