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
      std::string line;
      try {
        std::ifstream file(it->path() / "cmdline", std::ios::binary);
        line.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      } catch (const std::exception&) {
        continue;  // the process ended while it was read
      }
      if (line.empty()) continue;
      const std::string program = line.substr(0, line.find('\0'));
      for (char& c : line) {
        if (c == '\0') c = ' ';
      }
      const bool typed =
          fs::path(program).filename() == "vesk" && line.size() > program.size() &&
          line.compare(program.size() + 1, typed_by_user_.size(), typed_by_user_) == 0;
      const bool secret = line.find(secret_) != std::string::npos && !typed;
      const bool git = program.find("git") != std::string::npos;
      if (!secret && !git) continue;
      std::lock_guard lock(mutex_);
      if (secret) hits_.push_back(line);
      if (git) git_lines_.insert(line);
    }
    ++rounds_;
  }
}

}  // namespace vesk::test
