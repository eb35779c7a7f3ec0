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
//   log FILE TEXT      appends the line TEXT to FILE (a call log)
//   log-args FILE      appends the arguments this program was called with to FILE, one a line
//   write-under NAME PATH TEXT
//                      writes TEXT to PATH below the directory that environment variable NAME
//                      names, making the directories it lacks
//   exit-unless-arg WORD N
//                      ends with exit code N unless WORD is one of the arguments this program
//                      was called with
//   handles            prints the number of handles (file descriptors) we hold on a line
//   exit N             ends with exit code N
// Arguments arrive as UTF-8 on every platform (on Windows, from the wide command line).
// A copy under another name with a steps file beside it (see step_file.h) runs the steps in
// that file instead, whatever its arguments, so that it can stand in for a system program.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

#include "base/path_text.h"
#include "handle_count.h"
#include "platform/env.h"
#include "platform/self_path.h"
#include "step_file.h"

namespace {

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
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf8_of(wide[i]));
  ::LocalFree(wide);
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
  std::wstring line =
      L"\"" + self.value().wstring() + L"\" sleep " + std::wstring(ms.begin(), ms.end());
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

#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

void binary_streams() {}

long long spawn_sleeper(const std::string& ms) {
  const auto self = vesk::platform::current_executable_path();
  if (!self.ok()) return -1;
  std::string program = self.value().string();
  std::string step = "sleep";
  std::string duration = ms;
  char* argv[] = {program.data(), step.data(), duration.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

#endif

// The steps stored beside a renamed copy of this program; absent for the helper itself or
// when no steps file lies beside it.
std::optional<std::vector<std::string>> stored_steps() {
  const auto self = vesk::platform::current_executable_path();
  if (!self.ok() || self.value().stem() == "vesk_test_child") return std::nullopt;
  std::ifstream file(vesk::test::steps_file_of(self.value()).string(), std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::string> steps;
  std::string line;
  while (std::getline(file, line)) steps.push_back(vesk::test::decode_step_line(line));
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  binary_streams();
  const std::vector<std::string> called_with = arguments(argc, argv);
  const std::vector<std::string> args = stored_steps().value_or(called_with);
  auto operand = [&args](std::size_t& i) -> std::string {
    if (i + 1 >= args.size()) {
      std::cerr << "vesk_test_child: " << args[i] << " needs an operand\n";
      std::exit(125);
    }
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& step = args[i];
    if (step == "args") {
      for (++i; i < args.size(); ++i) std::cout << args[i] << '\n';
    } else if (step == "out") {
      std::cout << operand(i);
    } else if (step == "err") {
      std::cout.flush();
      std::cerr << operand(i);
    } else if (step == "out-fill") {
      std::cout << std::string(std::stoul(operand(i)), 'x');
    } else if (step == "err-fill") {
      std::cerr << std::string(std::stoul(operand(i)), 'x');
    } else if (step == "env") {
      const auto value = vesk::platform::read_env(operand(i));
      std::cout << (value.is_text() ? value.text : "<unset>") << '\n';
    } else if (step == "cwd") {
      std::cout << std::filesystem::current_path().string() << '\n';
    } else if (step == "cat") {
      std::cout << std::cin.rdbuf();
    } else if (step == "count-input") {
      std::size_t count = 0;
      char buffer[65536];
      while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0)
        count += std::cin.gcount();
      std::cout << count << '\n';
    } else if (step == "close-input") {
      std::fclose(stdin);  // closes the system's handle too
    } else if (step == "sleep") {
      std::cout.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(operand(i))));
    } else if (step == "spawn-sleeper") {
      std::cout << spawn_sleeper(operand(i)) << '\n' << std::flush;
    } else if (step == "log") {
      const std::string file = operand(i);
      std::ofstream(file, std::ios::app | std::ios::binary) << operand(i) << '\n';
    } else if (step == "log-args") {
      std::ofstream log(operand(i), std::ios::app | std::ios::binary);
      for (const auto& argument : called_with) log << argument << '\n';
    } else if (step == "write-under") {
      const auto dir = vesk::platform::read_env(operand(i));
      const std::filesystem::path file =
          vesk::path_from_text(dir.text) / vesk::path_from_text(operand(i));
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << operand(i);
    } else if (step == "exit-unless-arg") {
      const std::string word = operand(i);
      const int code = std::stoi(operand(i));
      if (std::find(called_with.begin(), called_with.end(), word) == called_with.end()) {
        std::cout.flush();
        return code;
      }
    } else if (step == "handles") {
      std::cout << vesk::test::open_handle_count() << '\n';
    } else if (step == "exit") {
      std::cout.flush();
      return std::stoi(operand(i));
    } else {
      std::cerr << "vesk_test_child: unknown step " << step << '\n';
      return 125;
    }
  }
  return 0;
}
