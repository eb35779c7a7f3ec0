// The test servers end with the test that started them, also when it is killed.
#include "support/git_servers.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/self_path.h"

namespace vesk::test {
namespace {

#ifndef _WIN32

constexpr const char* HOLD_FILE = "VESK_TEST_HOLD_SERVERS_FILE";

// A process that is gone or a zombie no one has reaped yet (its adopter may never).
bool ended(int pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

template <typename Done>
bool wait_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  return true;
}

// Run in a child of the test below: starts both servers, writes their process ids to the
// file the variable names, and waits to be killed.
void hold_servers(const fs::path& file) {
  const HttpGitServer http;
  const SshGitServer ssh;
  ASSERT_TRUE(http.running());
  ASSERT_TRUE(ssh.running());
  write_file(file.string() + ".tmp",
             std::to_string(http.process_id()) + " " + std::to_string(ssh.process_id()) + "\n");
  fs::rename(file.string() + ".tmp", file);
  std::this_thread::sleep_for(std::chrono::seconds{60});
}

TEST(GitServers, AKilledTestLeavesNoServerRunning) {
  if (const char* file = std::getenv(HOLD_FILE)) {
    hold_servers(file);
    return;
  }
  if (const auto missing = HttpGitServer::missing()) GTEST_SKIP() << *missing;
  if (const auto missing = SshGitServer::missing()) GTEST_SKIP() << *missing;
  const auto self = platform::current_executable_path();
  ASSERT_TRUE(self.ok());
  const TempDir dir;
  const fs::path pids = dir / "pids";
  platform::ProcessCommand command;
  command.program = self.value().string();
  command.args = {"--gtest_filter=GitServers.AKilledTestLeavesNoServerRunning"};
  command.env_set = {{HOLD_FILE, pids.string()}};
  command.stdout_mode = platform::StreamMode::Null;
  command.stderr_mode = platform::StreamMode::Null;
  command.timeout = std::chrono::seconds{90};
  auto started = platform::ChildProcess::start(command);
  ASSERT_TRUE(started.ok()) << started.error().describe();
  platform::ChildProcess test = std::move(started).value();
  ASSERT_TRUE(wait_until([&] { return fs::exists(pids); })) << "the servers did not start";
  int http_pid = -1;
  int ssh_pid = -1;
  std::istringstream(read_file(pids)) >> http_pid >> ssh_pid;
  ASSERT_GT(http_pid, 0);
  ASSERT_GT(ssh_pid, 0);
  EXPECT_FALSE(ended(http_pid));
  EXPECT_FALSE(ended(ssh_pid));

  // Killed as ctest kills a test at its time-out: no destructor runs.
  ASSERT_EQ(::kill(test.id(), SIGKILL), 0);
  ASSERT_TRUE(test.reap().ok());
  for (const int pid : {http_pid, ssh_pid}) {
    EXPECT_TRUE(wait_until([&] { return ended(pid); })) << "server " << pid << " still runs";
    if (!ended(pid)) ::kill(pid, SIGKILL);
  }
}

#endif

}  // namespace
}  // namespace vesk::test
