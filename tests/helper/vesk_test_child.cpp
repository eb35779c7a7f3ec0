// vesk_test_child: the program the process tests start, the same on every platform, so that
// no test depends on a shell or on system tools. It runs its arguments as a list of steps,
// left to right:
//   args ARG...        prints every remaining argument on a line of its own, then stops
//   out TEXT           writes TEXT to standard output
//   err TEXT           writes TEXT to standard error
//   out-fill N         writes N bytes "x" to standard output (err-fill: to standard error)
//   env NAME           prints NAME's value, or "<unset>", on a line
//   cwd                prints the working directory on a line
//   cat                copies standard input to standard output
//   count-input        prints the number of bytes on standard input on a line
//   close-input        closes standard input
//   sleep MS           waits MS milliseconds
//   spawn-sleeper MS   starts a copy of itself that sleeps MS milliseconds with our output
//                      streams, and prints its process id on a line
//   log-pid FILE       appends our process id to FILE on a line
//   log-parent FILE    appends the id of the process that started us to FILE on a line
//   log-sleeper FILE MS
//                      as spawn-sleeper, appending the sleeper's id to FILE instead
//   log FILE TEXT      appends the line TEXT to FILE (a call log)
//   log-args FILE      appends the arguments this program was called with to FILE, one a line
//   write-under NAME PATH TEXT
//                      writes TEXT to PATH below the directory that environment variable NAME
//                      names, making the directories it lacks
//   exit-unless-arg WORD N
//                      ends with exit code N unless WORD is one of the arguments this program
//                      was called with
//   log-call FILE      appends them to FILE on one line, separated by blanks (a shell's "$*")
//   log-call-env FILE NAME
//                      the same, the line beginning with "NAME=<value> " (value "unset"
//                      when NAME is not set)
//   touch FILE         creates FILE, empty, unless it exists
//   wait-for FILE MS   waits until FILE exists, for MS milliseconds at most
//   if-call-has TEXT   runs the steps up to the matching "end-if" only when the line that
//                      log-call writes, with a blank added at each end, contains TEXT
//   if-last-arg TEXT   runs the steps up to the matching "end-if" only when the last argument
//                      we were called with is TEXT
//   if-missing FILE    runs the steps up to the matching "end-if" only when FILE does not exist
//   run PROGRAM        runs PROGRAM with the arguments this program was called with, sharing
//                      our standard streams, and ends with its exit code
//   call PROGRAM       the same, but goes on with the next steps; the steps then end with its
//                      exit code (unless an exit step comes first)
//   handles            prints the number of handles (file descriptors) we hold on a line
//   console            prints on a line "window" or "no window" (whether our console has a
//                      window), then the ids of the processes attached to our console, in
//                      ascending order, or "none" (always, where there are no consoles)
//   plain-child-console
//                      runs a copy of itself that does the step console, started without
//                      creation flags (as most programs start theirs) and sharing our
//                      standard output; waits for it
//   exit N             ends with exit code N
// Arguments arrive as UTF-8 on every platform (on Windows, from the wide command line).
// A copy under another name with a steps file beside it (see step_file.h) runs the steps in
// that file instead, whatever its arguments, so that it can stand in for a system program;
// a first argument "--own-steps" makes it run its arguments all the same.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "handle_count.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/self_path.h"
#include "step_file.h"
#include "vesk/path_text.h"

#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace {

// A first argument that makes even a copy with a steps file run its arguments: the sleeper a
// stand-in starts is a copy of that stand-in.
constexpr const char* OWN_STEPS = "--own-steps";
[[maybe_unused]] constexpr const wchar_t* OWN_STEPS_W = L"--own-steps";

#ifdef _WIN32
std::string utf8_of(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length > 0 ? length - 1 : 0), '\0');
  if (length > 1) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  }
  return narrow;
}

std::vector<std::string> arguments(int, char**) {
  const std::vector<std::wstring> wide = vesk::platform::wide_arguments();
  std::vector<std::string> args;
  for (std::size_t i = 1; i < wide.size(); ++i) args.push_back(utf8_of(wide[i].c_str()));
  return args;
}

// Our own streams as bytes, so a line ends in "\n" alone.
void binary_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

long long spawn_sleeper(const std::string& ms) {
  const auto self = vesk::platform::current_executable_path();
  if (!self.ok()) return -1;
  std::wstring line = L"\"" + self.value().wstring() + L"\" " + OWN_STEPS_W + L" sleep " +
                      std::wstring(ms.begin(), ms.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self.value().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return -1;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}

long long own_id() { return ::GetCurrentProcessId(); }

std::string console_line() {
  std::vector<DWORD> ids(64);
  const DWORD count = ::GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
  ids.resize(count <= ids.size() ? count : 0);
  std::sort(ids.begin(), ids.end());
  std::string line = ::GetConsoleWindow() != nullptr ? "window" : "no window";
  for (const DWORD id : ids) line += " " + std::to_string(id);
  return ids.empty() ? line + " none" : line;
}

int plain_child_console() {
  const auto self = vesk::platform::current_executable_path();
  if (!self.ok()) return 125;
  std::wstring line = L"\"" + self.value().wstring() + L"\" " + OWN_STEPS_W + L" console";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self.value().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return 125;
  }
  ::WaitForSingleObject(info.hProcess, INFINITE);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return 0;
}

long long parent_id() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  long long parent = -1;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == ::GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  ::CloseHandle(snapshot);
  return parent;
}

#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void binary_streams() {}

long long spawn_sleeper(const std::string& ms) {
  const auto self = vesk::platform::current_executable_path();
  if (!self.ok()) return -1;
  std::string program = self.value().string();
  std::string own_steps(OWN_STEPS);
  std::string step = "sleep";
  std::string duration = ms;
  char* argv[] = {program.data(), own_steps.data(), step.data(), duration.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

long long own_id() { return ::getpid(); }

std::string console_line() { return "no window none"; }

int plain_child_console() {
  const auto self = vesk::platform::current_executable_path();
  if (!self.ok()) return 125;
  std::string program = self.value().string();
  std::string own_steps(OWN_STEPS);
  std::string step = "console";
  char* argv[] = {program.data(), own_steps.data(), step.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 125;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid ? 0 : 125;
}

long long parent_id() { return ::getppid(); }

#endif

// The steps stored beside a renamed copy of this program; absent for the helper itself or
// when no steps file lies beside it.
std::optional<std::vector<std::string>> stored_steps() {
  const auto self = vesk::platform::current_executable_path();
  if (!self.ok() || self.value().stem() == "vesk_test_child") return std::nullopt;
  std::ifstream file(vesk::test::steps_file_of(self.value()), std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::string> steps;
  std::string line;
  while (std::getline(file, line)) steps.push_back(vesk::test::decode_step_line(line));
  return steps;
}

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

// The index just past the "end-if" that closes the block opened by the step at `i`; blocks
// nest. A step operand spelled like a block step counts as one.
std::size_t past_block(const std::vector<std::string>& args, std::size_t i) {
  std::size_t depth = 0;
  for (; i < args.size(); ++i) {
    if (args[i].starts_with("if-")) {
      ++depth;
    } else if (args[i] == "end-if" && --depth == 0) {
      return i + 1;
    }
  }
  return i;
}

int run_program(const std::string& program, const std::vector<std::string>& args) {
  std::cout.flush();
  std::cerr.flush();
  vesk::platform::ProcessCommand command;
  command.program = program;
  command.args = args;
  command.stdin_mode = vesk::platform::StreamMode::Inherit;
  command.stdout_mode = vesk::platform::StreamMode::Inherit;
  command.stderr_mode = vesk::platform::StreamMode::Inherit;
  const auto result = vesk::platform::run_process(command);
  if (!result.ok()) {
    std::cerr << "vesk_test_child: cannot run " << program << ": " << result.error().describe()
              << '\n';
    return 125;
  }
  return result.value().status.code.value_or(128 + result.value().status.signal);
}

// Where the steps are: the steps themselves, the one being run, and the arguments this
// program was called with.
struct Steps {
  std::vector<std::string> args;
  std::vector<std::string> called_with;
  std::size_t i = 0;
  int called_exit_code = 0;

  // The next word, the running step's operand; ends the program when there is none.
  std::string operand() {
    if (i + 1 >= args.size()) {
      std::cerr << "vesk_test_child: " << args[i] << " needs an operand\n";
      std::exit(125);
    }
    return args[++i];
  }
};

// A step's outcome: the exit code to end with, or nullopt to go on with the next step.
using StepEnd = std::optional<int>;

void append_line(const std::string& file, const std::string& line) {
  std::ofstream(vesk::path_from_text(file), std::ios::app | std::ios::binary) << line << '\n';
}

StepEnd print_arguments(Steps& steps) {
  for (++steps.i; steps.i < steps.args.size(); ++steps.i) std::cout << steps.args[steps.i] << '\n';
  return std::nullopt;
}

StepEnd count_input(Steps&) {
  std::size_t count = 0;
  char buffer[65536];
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) count += std::cin.gcount();
  std::cout << count << '\n';
  return std::nullopt;
}

StepEnd write_under(Steps& steps) {
  const auto dir = vesk::platform::read_env(steps.operand());
  const std::filesystem::path file =
      vesk::path_from_text(dir.text) / vesk::path_from_text(steps.operand());
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << steps.operand();
  return std::nullopt;
}

StepEnd exit_unless_arg(Steps& steps) {
  const std::string word = steps.operand();
  const int code = std::stoi(steps.operand());
  const auto& called = steps.called_with;
  if (std::find(called.begin(), called.end(), word) != called.end()) return std::nullopt;
  std::cout.flush();
  return code;
}

StepEnd log_call_env(Steps& steps) {
  const std::string file = steps.operand();
  const std::string name = steps.operand();
  const auto value = vesk::platform::read_env(name);
  append_line(file, name + '=' + (value.is_text() ? value.text : "unset") + ' ' +
                        joined(steps.called_with));
  return std::nullopt;
}

StepEnd wait_for(Steps& steps) {
  const std::filesystem::path file = vesk::path_from_text(steps.operand());
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoll(steps.operand()));
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// if-call-has, if-last-arg and if-missing: the steps up to the matching "end-if" run only
// when the condition holds.
StepEnd run_block_if(Steps& steps, bool (*holds)(const Steps&, const std::string&)) {
  const std::size_t start = steps.i;
  const std::string subject = steps.operand();
  if (!holds(steps, subject)) steps.i = past_block(steps.args, start) - 1;
  return std::nullopt;
}

struct Step {
  std::string_view name;
  StepEnd (*run)(Steps&);
};

// Every step, as the comment at the top describes them.
const Step STEPS[] = {
    {"args", print_arguments},
    {"out",
     [](Steps& steps) -> StepEnd {
       std::cout << steps.operand();
       return std::nullopt;
     }},
    {"err",
     [](Steps& steps) -> StepEnd {
       std::cout.flush();
       std::cerr << steps.operand();
       return std::nullopt;
     }},
    {"out-fill",
     [](Steps& steps) -> StepEnd {
       std::cout << std::string(std::stoul(steps.operand()), 'x');
       return std::nullopt;
     }},
    {"err-fill",
     [](Steps& steps) -> StepEnd {
       std::cerr << std::string(std::stoul(steps.operand()), 'x');
       return std::nullopt;
     }},
    {"env",
     [](Steps& steps) -> StepEnd {
       const auto value = vesk::platform::read_env(steps.operand());
       std::cout << (value.is_text() ? value.text : "<unset>") << '\n';
       return std::nullopt;
     }},
    {"cwd",
     [](Steps&) -> StepEnd {
       std::cout << std::filesystem::current_path().string() << '\n';
       return std::nullopt;
     }},
    {"cat",
     [](Steps&) -> StepEnd {
       std::cout << std::cin.rdbuf();
       return std::nullopt;
     }},
    {"count-input", count_input},
    {"close-input",
     [](Steps&) -> StepEnd {
       std::fclose(stdin);  // closes the system's handle too
       return std::nullopt;
     }},
    {"sleep",
     [](Steps& steps) -> StepEnd {
       std::cout.flush();
       std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(steps.operand())));
       return std::nullopt;
     }},
    {"spawn-sleeper",
     [](Steps& steps) -> StepEnd {
       std::cout << spawn_sleeper(steps.operand()) << '\n' << std::flush;
       return std::nullopt;
     }},
    {"log-pid",
     [](Steps& steps) -> StepEnd {
       append_line(steps.operand(), std::to_string(own_id()));
       return std::nullopt;
     }},
    {"log-parent",
     [](Steps& steps) -> StepEnd {
       append_line(steps.operand(), std::to_string(parent_id()));
       return std::nullopt;
     }},
    {"log-sleeper",
     [](Steps& steps) -> StepEnd {
       const std::string file = steps.operand();
       append_line(file, std::to_string(spawn_sleeper(steps.operand())));
       return std::nullopt;
     }},
    {"log",
     [](Steps& steps) -> StepEnd {
       const std::string file = steps.operand();
       append_line(file, steps.operand());
       return std::nullopt;
     }},
    {"log-args",
     [](Steps& steps) -> StepEnd {
       std::ofstream log(vesk::path_from_text(steps.operand()), std::ios::app | std::ios::binary);
       for (const auto& argument : steps.called_with) log << argument << '\n';
       return std::nullopt;
     }},
    {"write-under", write_under},
    {"exit-unless-arg", exit_unless_arg},
    {"log-call",
     [](Steps& steps) -> StepEnd {
       append_line(steps.operand(), joined(steps.called_with));
       return std::nullopt;
     }},
    {"log-call-env", log_call_env},
    {"touch",
     [](Steps& steps) -> StepEnd {
       std::ofstream(vesk::path_from_text(steps.operand()), std::ios::app | std::ios::binary);
       return std::nullopt;
     }},
    {"wait-for", wait_for},
    {"if-call-has",
     [](Steps& steps) {
       return run_block_if(steps, [](const Steps& at, const std::string& text) {
         return (" " + joined(at.called_with) + " ").find(text) != std::string::npos;
       });
     }},
    {"if-last-arg",
     [](Steps& steps) {
       return run_block_if(steps, [](const Steps& at, const std::string& text) {
         return !at.called_with.empty() && at.called_with.back() == text;
       });
     }},
    {"if-missing",
     [](Steps& steps) {
       return run_block_if(steps, [](const Steps&, const std::string& file) {
         return !std::filesystem::exists(vesk::path_from_text(file));
       });
     }},
    {"end-if", [](Steps&) -> StepEnd { return std::nullopt; }},
    {"run",
     [](Steps& steps) -> StepEnd {
       const std::string program = steps.operand();
       return run_program(program, steps.called_with);
     }},
    {"call",
     [](Steps& steps) -> StepEnd {
       const std::string program = steps.operand();
       steps.called_exit_code = run_program(program, steps.called_with);
       return std::nullopt;
     }},
    {"handles",
     [](Steps&) -> StepEnd {
       std::cout << vesk::test::open_handle_count() << '\n';
       return std::nullopt;
     }},
    {"console",
     [](Steps&) -> StepEnd {
       std::cout << console_line() << '\n';
       return std::nullopt;
     }},
    {"plain-child-console",
     [](Steps&) -> StepEnd {
       std::cout.flush();
       if (const int failed = plain_child_console()) return failed;
       return std::nullopt;
     }},
    {"exit",
     [](Steps& steps) -> StepEnd {
       std::cout.flush();
       return std::stoi(steps.operand());
     }},
};

}  // namespace

int main(int argc, char** argv) {
  binary_streams();
  Steps steps;
  steps.called_with = arguments(argc, argv);
  const bool own_steps = !steps.called_with.empty() && steps.called_with.front() == OWN_STEPS;
  steps.args =
      own_steps ? std::vector<std::string>(steps.called_with.begin() + 1, steps.called_with.end())
                : stored_steps().value_or(steps.called_with);
  for (; steps.i < steps.args.size(); ++steps.i) {
    const std::string& name = steps.args[steps.i];
    const auto step = std::find_if(std::begin(STEPS), std::end(STEPS),
                                   [&name](const Step& entry) { return entry.name == name; });
    if (step == std::end(STEPS)) {
      std::cerr << "vesk_test_child: unknown step " << name << '\n';
      return 125;
    }
    if (const StepEnd end = step->run(steps)) return *end;
  }
  std::cout.flush();
  return steps.called_exit_code;
}
