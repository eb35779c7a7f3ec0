// Watches the command lines of every process on the machine while it lives: a thread reads
// /proc/<pid>/cmdline of each process over and over, keeping the command lines that hold a
// secret and the names of the programs it saw. Linux only; elsewhere it sees nothing.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

class CommandLineWatch {
 public:
  // Command lines of a program named vesk whose arguments begin with `typed_by_user` (a vesk
  // command a user typed the secret into, in this test or in one running beside it, from any
  // build) are not counted as hits.
  CommandLineWatch(std::string secret, std::string typed_by_user);
  ~CommandLineWatch();
  CommandLineWatch(const CommandLineWatch&) = delete;
  CommandLineWatch& operator=(const CommandLineWatch&) = delete;

  // Stops the watch (also done by the destructor). Idempotent.
  void stop();

  // The command lines (arguments joined by blanks) that held the secret.
  std::vector<std::string> hits() const;
  // Every command line seen whose program name holds "git", so that a test can tell the
  // watch saw the commands it was about (git-remote-http, send-pack, ...).
  std::set<std::string> git_command_lines() const;
  // How many full rounds over /proc were made.
  long rounds() const { return rounds_.load(); }
  // True where there is a /proc to read.
  static bool available();

 private:
  void watch();

  std::string secret_;
  std::string typed_by_user_;
  std::atomic<bool> stopping_{false};
  std::atomic<long> rounds_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> hits_;
  std::set<std::string> git_lines_;
  std::thread thread_;
};

}  // namespace vesk::test
