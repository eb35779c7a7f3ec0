// VeskUser: a user's machine in miniature for end-to-end tests of the vesk executable, run
// as a user would: its own HOME with the host's files, a data home below it, and a real bare
// repository on a local path as the sync remote.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_info.h"
#include "platform/file_lock.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "support/vesk_process.h"

namespace vesk::test {

struct VeskRun {
  int code = -1;
  std::string out;
  std::string err;
};

// A HOME with the host's files, a data home below it, a bare remote beside them, and the
// project repository the user works in, where every command runs: a command stamps its commit
// with the repository it is run in, whatever directory the tests were started from.
class VeskUser {
 public:
  VeskUser() {
    if (const std::error_code ec = write_host_files(home())) {
      ADD_FAILURE() << "cannot write the host's files: " << ec.message();
    }
    fs::create_directories(home() / "remote.git");
    git_ok(home() / "remote.git", {"init", "-q", "--bare"});
    fs::create_directories(project());
    git_ok(project(), {"init", "-q"});
    git_ok(project(), {"-c", std::string("user.name=") + TEST_GIT_NAME, "-c",
                       std::string("user.email=") + TEST_GIT_EMAIL, "commit", "-q", "--allow-empty",
                       "-m", "start"});
  }

  const fs::path& home() const { return dir_.path(); }
  fs::path data_home() const { return home() / ".zem"; }
  fs::path remote() const { return home() / "remote.git"; }
  fs::path project() const { return home() / "project"; }
  fs::path worktree(const std::string& id) const {
    return data_home() / "psyches" / "tracked" / "agents" / id;
  }

  VeskRun run(std::vector<std::string> args, std::optional<std::string> input = {}) const {
    return run_with_env({}, std::move(args), std::move(input));
  }

  // run() with extra environment variables set for this one run, and a limit of its own for a
  // run that moves far more than an ordinary command.
  VeskRun run_with_env(std::vector<std::pair<std::string, std::string>> env,
                       std::vector<std::string> args, std::optional<std::string> input = {},
                       std::chrono::nanoseconds limit = CLI_TIMEOUT) const {
    platform::ProcessCommand command = vesk_command(home());
    command.working_dir = project();
    for (auto& entry : env) command.env_set.push_back(std::move(entry));
    command.args = std::move(args);
    command.input = std::move(input);
    command.timeout = limit;
    const auto result = platform::run_process(command);
    if (!result.ok()) {
      ADD_FAILURE() << "cannot run vesk: " << result.error().describe();
      return {};
    }
    return {result.value().status.code.value_or(-1), result.value().out, result.value().err};
  }

  // Waits for the first background pull of `id` to have logged its pull (the worktree may
  // have been there before) and ended: it holds the agent's sync lock while it works, and its
  // lock for the worktree steps.
  bool wait_for_background_pull(const std::string& id) const {
    const fs::path sync_log = data_home() / "sync.log";
    for (int i = 0; i < 400; ++i) {
      if (platform::path_exists(worktree(id) / ".git") && platform::path_exists(sync_log) &&
          read_file(sync_log).find(" " + id + " pull ") != std::string::npos) {
        auto sync_lock =
            platform::FileLock::try_acquire(data_home() / "locks" / (id + ".sync.lock"));
        auto lock = platform::FileLock::try_acquire(data_home() / "locks" / (id + ".lock"));
        if (sync_lock.ok() && sync_lock.value().has_value() && lock.ok() &&
            lock.value().has_value()) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  TempDir dir_;
};

}  // namespace vesk::test
