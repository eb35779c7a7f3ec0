// The git runners: one child through the process facility, watched by a thread that ends it
// when the time limit passes.
#include "vesk/git.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "common/time_limit_factor.h"
#include "platform/env.h"
#include "platform/process.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

using platform::ChildProcess;
using platform::ProcessCommand;
using platform::ProcessError;
using platform::ProcessResult;
using platform::StreamMode;

// Carries one message from the calling thread to the watchdog.
class OneShotChannel {
 public:
  void send() {
    {
      std::lock_guard lock(mutex_);
      sent_ = true;
    }
    ready_.notify_one();
  }

  // True when the message came within `limit`.
  bool receive_for(std::chrono::nanoseconds limit) {
    std::unique_lock lock(mutex_);
    return ready_.wait_for(lock, limit, [this] { return sent_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool sent_ = false;
};

// Ends the child's process group unless released within the time limit. Declared after the
// child it watches, so that it is joined before the child can be reaped.
class Watchdog {
 public:
  Watchdog(const ChildProcess& child, std::chrono::nanoseconds limit)
      : thread_([this, &child, limit] {
          if (!channel_.receive_for(limit)) {
            timed_out_ = true;
            child.terminate();
          }
        }) {}
  ~Watchdog() { (void)release(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Sends the all-clear and joins the thread. Returns the timed-out flag, which the join
  // makes safe to read without a lock.
  bool release() {
    if (thread_.joinable()) {
      channel_.send();
      thread_.join();
    }
    return timed_out_;
  }

 private:
  OneShotChannel channel_;
  bool timed_out_ = false;
  std::thread thread_;  // last: starts once the members it uses exist
};

// Runs the child under a watchdog, with the limit scaled by the environment's factor;
// result.timed_out is the watchdog's flag.
Result<ProcessResult, ProcessError> run_watched(const ProcessCommand& command,
                                                std::chrono::nanoseconds set_limit) {
  const std::chrono::nanoseconds limit = scaled_time_limit(set_limit);
  auto started = ChildProcess::start(command);
  // No child, no watchdog.
  if (!started.ok()) return make_error(std::move(started).error());
  ChildProcess& child = started.value();

  std::optional<Watchdog> watchdog;
  try {
    watchdog.emplace(child, limit);
  } catch (const std::system_error&) {
    // Without its watchdog a run could hang forever; this is not a git failure to report.
    child.terminate();
    (void)child.reap();
    std::abort();
  }

  auto output = child.communicate(std::nullopt);
  const bool timed_out = watchdog->release();
  // Nothing can signal the child any more, so reaping it is safe. If reading failed, end it
  // first rather than wait for it without a limit.
  if (!output.ok()) child.terminate();
  auto status = child.reap();
  if (!output.ok()) return make_error(std::move(output).error());
  if (!status.ok()) return make_error(status.error());

  ProcessResult result;
  result.status = status.value();
  result.timed_out = timed_out;
  result.out = std::move(output.value().out);
  result.err = std::move(output.value().err);
  return result;
}

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

std::string GitError::debug() const {
  switch (kind) {
    case GitErrorKind::SpawnFailed:
      return "SpawnFailed";
    case GitErrorKind::Timeout:
      return "Timeout";
    case GitErrorKind::NonZero: {
      std::string text = "NonZero(\"";
      append_escaped(text, stderr_text);
      return text + "\")";
    }
    case GitErrorKind::WaitFailed:
      return "WaitFailed(" + system_message() + " (os error " +
             std::to_string(system_error.value()) + "))";
  }
  return "Unknown";
}

namespace {

// What one git child gets besides its arguments.
struct ChildSetup {
  const std::optional<std::string>& input;
  std::chrono::nanoseconds limit;
  const EnvOverrides& env;
  const GitConfig& config;
  std::optional<std::size_t> output_cap;
};

// The index the caller's own GIT_CONFIG_COUNT entries end at (the overrides' count, else the
// inherited one): ours come after them.
std::size_t inherited_config_count(const EnvOverrides& env) {
  std::optional<std::string> text;
  for (const auto& [name, value] : env) {
    if (name == "GIT_CONFIG_COUNT") text = value;
  }
  if (!text) {
    const platform::EnvValue count = platform::read_env("GIT_CONFIG_COUNT");
    if (count.is_text()) text = count.text;
  }
  if (!text || text->empty() || text->size() > 4 ||
      text->find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return static_cast<std::size_t>(std::stoul(*text));
}

// The caller's environment overrides, then GIT_CONFIG_* for the pinned and given settings.
EnvOverrides child_env(const ChildSetup& setup) {
  EnvOverrides env = setup.env;
  GitConfig config;
  config.emplace_back("core.hooksPath", std::string(platform::null_device()));
  config.insert(config.end(), setup.config.begin(), setup.config.end());
  if (config.empty()) return env;
  const std::size_t first = inherited_config_count(env);
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(first + config.size()));
  for (std::size_t i = 0; i < config.size(); ++i) {
    env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(first + i), config[i].first);
    env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(first + i), config[i].second);
  }
  return env;
}

// One git child with its output piped; a time-out and the system's failures as GitErrors,
// any exit status as a result.
Result<ProcessResult, GitError> run_git_child(const GitArgs& args, const ChildSetup& setup) {
  ProcessCommand command;
  command.program = "git";
  command.args = args;
  command.env_set = child_env(setup);
  command.stdin_mode = StreamMode::Null;
  command.stdout_mode = StreamMode::Pipe;
  command.stderr_mode = StreamMode::Pipe;
  command.input = setup.input;
  command.no_terminal = true;
  command.no_core_dump = true;
  command.output_cap = setup.output_cap;

  auto run = run_watched(command, setup.limit);
  if (!run.ok()) {
    if (run.error().kind == ProcessError::Kind::SpawnFailed) {
      return make_error(GitError::spawn_failed());
    }
    return make_error(GitError::wait_failed(run.error().code));
  }
  if (run.value().timed_out) return make_error(GitError::timeout());
  return std::move(run).value();
}

ChildSetup setup_of(const GitOptions& options) {
  return {options.input, options.limit, options.env, options.config, options.output_cap};
}

const GitConfig NO_CONFIG;

// Any exit status as a result; a git ended by a signal of its own reads as a shell would
// show it.
int exit_code_of(const ProcessResult& result) {
  return result.status.code.value_or(128 + result.status.signal);
}

GitRun git_run_of(const ProcessResult& result) {
  return GitRun{exit_code_of(result), result.out, decode_utf8_lossy(result.err)};
}

}  // namespace

Result<std::string, GitError> run_git(const GitArgs& args, const std::optional<std::string>& input,
                                      std::chrono::nanoseconds limit,
                                      const EnvOverrides& env_overrides) {
  auto run = run_git_child(args, {input, limit, env_overrides, NO_CONFIG, std::nullopt});
  if (!run.ok()) return make_error(std::move(run).error());
  const ProcessResult& result = run.value();
  if (result.status.success()) return trim_white_space(decode_utf8_lossy(result.out));
  return make_error(GitError::non_zero(decode_utf8_lossy(result.err), exit_code_of(result)));
}

Result<GitRun, GitError> run_git_status(const GitArgs& args, std::chrono::nanoseconds limit,
                                        const EnvOverrides& env_overrides) {
  const std::optional<std::string> no_input;
  auto run = run_git_child(args, {no_input, limit, env_overrides, NO_CONFIG, std::nullopt});
  if (!run.ok()) return make_error(std::move(run).error());
  return git_run_of(run.value());
}

GitArgs git_args_in(const std::filesystem::path& dir, const GitArgs& args,
                    const GitOptions& options) {
  GitArgs full;
  full.reserve(args.size() + 7);
  if (options.no_optional_locks) full.push_back("--no-optional-locks");
  full.push_back("-C");
  full.push_back(path_argument(dir));
  if (options.commit_identity) {
    full.insert(full.end(),
                {"-c", COMMIT_IDENTITY.name_override, "-c", COMMIT_IDENTITY.email_override});
  }
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

Result<std::string, GitError> run_git(const std::filesystem::path& dir, const GitArgs& args,
                                      const GitOptions& options) {
  auto run = run_git_child(git_args_in(dir, args, options), setup_of(options));
  if (!run.ok()) return make_error(std::move(run).error());
  const ProcessResult& result = run.value();
  if (result.status.success()) return trim_white_space(decode_utf8_lossy(result.out));
  return make_error(GitError::non_zero(decode_utf8_lossy(result.err), exit_code_of(result)));
}

Result<GitRun, GitError> run_git_status(const std::filesystem::path& dir, const GitArgs& args,
                                        const GitOptions& options) {
  auto run = run_git_child(git_args_in(dir, args, options), setup_of(options));
  if (!run.ok()) return make_error(std::move(run).error());
  return git_run_of(run.value());
}

std::optional<std::string> run_git_quick(const GitArgs& args, const std::filesystem::path& dir) {
  ProcessCommand command;
  command.program = "git";
  command.args.reserve(args.size() + 2);
  // A directory whose name is not text cannot be named to git exactly: no probe.
  const auto dir_text = path_text(dir);
  if (!dir_text) return std::nullopt;
  command.args.push_back("-C");
  command.args.push_back(*dir_text);
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.stdin_mode = StreamMode::Null;
  command.stdout_mode = StreamMode::Pipe;
  command.stderr_mode = StreamMode::Null;
  command.env_set = child_env({std::nullopt, GIT_QUICK_TIMEOUT, {}, NO_CONFIG, std::nullopt});
  command.no_terminal = true;
  command.no_core_dump = true;

  // A child ended by the watchdog has no exit status 0, so no flag is needed here.
  auto run = run_watched(command, GIT_QUICK_TIMEOUT);
  if (!run.ok() || !run.value().status.success()) return std::nullopt;
  if (!is_valid_utf8(run.value().out)) return std::nullopt;
  return trim_white_space(run.value().out);
}

}  // namespace vesk
