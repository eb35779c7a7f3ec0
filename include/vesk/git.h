// Running git with a time limit. Neither runner prints anything or writes any file.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "vesk/result.h"

namespace vesk {

enum class GitErrorKind { SpawnFailed, Timeout, NonZero, WaitFailed };

struct GitError {
  GitErrorKind kind = GitErrorKind::SpawnFailed;
  std::string stderr_text;       // NonZero: the child's stderr, lossy UTF-8, untrimmed
  std::error_code system_error;  // WaitFailed: the system error
  // NonZero: git's exit status (128 + the signal for a git a signal ended); 0 for a failure
  // made of what git printed rather than of its exit.
  int exit_code = 0;

  static GitError spawn_failed() { return {GitErrorKind::SpawnFailed, {}, {}, 0}; }
  static GitError timeout() { return {GitErrorKind::Timeout, {}, {}, 0}; }
  static GitError non_zero(std::string text, int exit_code = 0) {
    return {GitErrorKind::NonZero, std::move(text), {}, exit_code};
  }
  static GitError wait_failed(std::error_code ec) { return {GitErrorKind::WaitFailed, {}, ec, 0}; }

  // The system error's message text (WaitFailed).
  std::string system_message() const { return system_error.message(); }
  // "SpawnFailed", "Timeout", "NonZero(\"...\")", "WaitFailed(...)".
  std::string debug() const;
};

// The outcome of a git step whose output is not wanted: nothing, or its error.
using GitOutcome = Result<void, GitError>;

using GitArgs = std::vector<std::string>;
using EnvOverrides = std::vector<std::pair<std::string, std::string>>;
// Configuration for one git run, "name" = "value" each, handed over through
// GIT_CONFIG_COUNT / GIT_CONFIG_KEY_n / GIT_CONFIG_VALUE_n: the child's environment, which only
// the same user can read, never the command line. It outranks every configuration file.
using GitConfig = std::vector<std::pair<std::string, std::string>>;

// Every git child runs without a controlling terminal (nothing it starts can prompt on one),
// without core dumps, and with core.hooksPath pinned to the null device, so that no hook of
// the user's configuration or of a repository runs for vesk's own commands: also none of a
// remote on a local path, whose receive-pack and upload-pack inherit this environment and
// would otherwise run that repository's hooks as this user. A GIT_CONFIG_COUNT the caller's
// environment already holds is kept: the pinned and the given configuration come after its entries.

// Runs `git <args...>`. input: absent means stdin on the null device; present (even empty)
// means a pipe fed these bytes and closed. Returns stdout, lossy-decoded and trimmed.
// env_overrides are added to the inherited environment.
Result<std::string, GitError> run_git(const GitArgs& args, const std::optional<std::string>& input,
                                      std::chrono::nanoseconds limit,
                                      const EnvOverrides& env_overrides = {});

// What a git run printed and how it ended, for commands whose exit status is an answer rather
// than a failure (`merge-tree` exits 1 for a merge with conflicts).
struct GitRun {
  int exit_code = 0;
  std::string out;  // stdout as git wrote it: bytes, untrimmed (file contents, -z listings)
  std::string err;  // stderr, lossy UTF-8, untrimmed
};

// As run_git, but any exit status is a result: only a start failure, the time limit and a
// failed wait are errors.
Result<GitRun, GitError> run_git_status(const GitArgs& args, std::chrono::nanoseconds limit,
                                        const EnvOverrides& env_overrides = {});

// How a git command runs in a directory (run_git with a directory).
struct GitOptions {
  std::chrono::nanoseconds limit;  // scaled by VESK_TIME_LIMIT_FACTOR, as every git limit
  // Absent: stdin on the null device; present (even empty): a pipe fed these bytes and closed.
  std::optional<std::string> input = std::nullopt;
  EnvOverrides env = {};  // added to the inherited environment
  // "--no-optional-locks": a reader beside agents at work takes none of git's optional locks
  // (the index refresh of `git status`), so it never makes an agent's command wait or fail.
  bool no_optional_locks = false;
  // The fixed commit identity (COMMIT_IDENTITY below): for commands that may make commits.
  bool commit_identity = false;
  // Configuration for this run (GitConfig), after the pinned hooks path.
  GitConfig config = {};
  // Past this many bytes of stdout, and of stderr, the rest is drained and dropped: for the
  // commands whose output comes from the remote.
  std::optional<std::size_t> output_cap = std::nullopt;
};

// The arguments of `git [--no-optional-locks] -C <dir> [-c <name> -c <email>] <args...>`, the
// directory as path_argument gives it.
GitArgs git_args_in(const std::filesystem::path& dir, const GitArgs& args,
                    const GitOptions& options);

// run_git and run_git_status in `dir`, with git_args_in's arguments.
Result<std::string, GitError> run_git(const std::filesystem::path& dir, const GitArgs& args,
                                      const GitOptions& options);
Result<GitRun, GitError> run_git_status(const std::filesystem::path& dir, const GitArgs& args,
                                        const GitOptions& options);

// Runs `git -C <dir> <args...>` with a fixed 500 ms budget, stderr discarded. Absent on any
// failure; output that is not valid UTF-8 also gives absent.
std::optional<std::string> run_git_quick(const GitArgs& args, const std::filesystem::path& dir);

inline constexpr std::chrono::milliseconds GIT_QUICK_TIMEOUT{500};

// The fixed author and committer of every commit the library makes (the seed commit,
// payload commits, and the commits a stash or a rebase makes), given to git as two "-c"
// overrides, so that no machine's git configuration is needed or used.
struct CommitIdentity {
  const char* name_override;   // "user.name=zem-bootstrap"
  const char* email_override;  // "user.email=<fixed local address>"
  const char* name;            // "zem-bootstrap"
  const char* email;           // the fixed local address
};
inline constexpr CommitIdentity COMMIT_IDENTITY{"user.name=zem-bootstrap",
                                                "user.email=zem-bootstrap@localhost",
                                                "zem-bootstrap", "zem-bootstrap@localhost"};

}  // namespace vesk
