// Reading every process's command line from /proc, round after round.
#include "support/command_line_watch.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

bool all_digits(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The command line of the process at `entry` ("/proc/<pid>"), as its arguments separated by
// NULs; empty when it has none or ended while it was read.
std::string command_line_of(const fs::path& entry) {
  try {
    std::ifstream file(entry / "cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  } catch (const std::exception&) {
    return {};
  }
}

// What a command line is to the watch: one that holds the secret (unless the user typed it
// into vesk), and one of a git.
struct Seen {
  bool secret = false;
  bool git = false;
};

Seen look_at(std::string& line, const std::string& secret, const std::string& typed_by_user) {
  const std::string program = line.substr(0, line.find('\0'));
  for (char& c : line) {
    if (c == '\0') c = ' ';
  }
  const bool typed = fs::path(program).filename() == "vesk" && line.size() > program.size() &&
                     line.compare(program.size() + 1, typed_by_user.size(), typed_by_user) == 0;
  return {line.find(secret) != std::string::npos && !typed,
          program.find("git") != std::string::npos};
}

}  // namespace

bool CommandLineWatch::available() {
  std::error_code ec;
  return fs::exists("/proc/self/cmdline", ec);
}

CommandLineWatch::CommandLineWatch(std::string secret, std::string typed_by_user)
    : secret_(std::move(secret)), typed_by_user_(std::move(typed_by_user)) {
  if (available()) thread_ = std::thread([this] { watch(); });
}

CommandLineWatch::~CommandLineWatch() { stop(); }

void CommandLineWatch::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> CommandLineWatch::hits() const {
  std::lock_guard lock(mutex_);
  return hits_;
}

std::set<std::string> CommandLineWatch::git_command_lines() const {
  std::lock_guard lock(mutex_);
  return git_lines_;
}

void CommandLineWatch::watch() {
  while (!stopping_) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      if (!all_digits(it->path().filename().string())) continue;
      std::string line = command_line_of(it->path());
      if (line.empty()) continue;
      const Seen seen = look_at(line, secret_, typed_by_user_);
      if (!seen.secret && !seen.git) continue;
      std::lock_guard lock(mutex_);
      if (seen.secret) hits_.push_back(line);
      if (seen.git) git_lines_.insert(line);
    }
    ++rounds_;
  }
}

}  // namespace vesk::test
