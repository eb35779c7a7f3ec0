// The one door to the remote: every git command that talks to it (fetch, push, ls-remote,
// push --delete, the batched fetch and push of many agents, the probes of `sync enable` and
// `doctor`) is built here, with one environment. Nothing else builds a remote command.
//
// - The remote is named by the stored URL without credentials (or by the origin remote,
//   which holds that URL); settings.json (owner-only) keeps the URL as the user gave it.
// - An http(s) URL's credentials reach git only as an "http.<URL>.extraHeader" with the
//   Authorization header, through GIT_CONFIG_COUNT / GIT_CONFIG_KEY_n / GIT_CONFIG_VALUE_n,
//   the child's environment: never a command line, never a URL (which git would pass to its
//   helpers' command lines and to credential helpers), and GIT_TRACE_CURL redacts the header.
// - Nothing prompts: no controlling terminal (the git runner), no askpass program, no terminal
//   prompt, ssh in batch mode (added to the user's own ssh command, which is kept), Git
//   Credential Manager non-interactive. Missing or wrong credentials fail at once.
// - The transports that run commands (ext::) are off whatever the configuration says.
// - A remote that stops answering fails after REMOTE_SILENCE_LIMIT, not at the step's limit.
// - The output kept is capped at REMOTE_OUTPUT_CAP (a remote can print without end).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/git.h"

namespace vesk {

// How git reaches a remote URL.
enum class RemoteTransport { LocalPath, Http, Ssh, Other };

// git's reading of `url`: a local path (no "scheme://" and no "host:" before the first
// slash; "C:" is a drive), http(s)://, ssh (ssh://, git+ssh://, ssh+git://, or the scp form
// "[user@]host:path"), or anything else (git://, file://, ext::...).
RemoteTransport remote_transport(std::string_view url);

// What the command asks of the remote.
struct RemoteRequest {
  enum class Verb {
    Fetch,         // `fetch origin <branch>` in an agent worktree
    Push,          // `push origin <branch>` in an agent worktree
    ListHeads,     // `ls-remote --heads -- <URL> [refs/heads/<branch>]`
    DeleteBranch,  // `push --delete -- <URL> <branch>`
    // `fetch --no-tags -- <URL> +refs/heads/<branch>:refs/remotes/origin/<branch>` in the
    // seed: an agent joining from the remote
    FetchToTracking,
    // `fetch --no-tags --no-write-fetch-head origin +refs/heads/<b>:refs/remotes/origin/<b>...`
    // in the seed: many agents' branches in one fetch, each into its remote-tracking branch
    FetchBranches,
    // `push --porcelain origin <b>...` in the seed: many agents' branches in one push, with a
    // result line per ref on stdout
    PushBranches,
  };
  Verb verb = Verb::ListHeads;
  std::string branch;  // ListHeads: empty for every branch, or a pattern ("a-*")
  std::vector<std::string> branches = {};  // FetchBranches, PushBranches
};

// What the caller's environment and git configuration say that the command must keep.
struct RemoteCallerSetup {
  std::optional<std::string> allowed_protocols;  // GIT_ALLOW_PROTOCOL, when set
  // The user's ssh command: GIT_SSH_COMMAND, else core.sshCommand, else GIT_SSH (a program),
  // else none (plain "ssh").
  std::optional<std::string> ssh_command;
};

// A stopped transfer (no byte for this long) fails instead of waiting for the step's limit;
// ssh's connection and handshake have the same limit.
inline constexpr std::chrono::seconds REMOTE_SILENCE_LIMIT{10};
// Output a remote command keeps, per stream; the rest is drained and dropped.
inline constexpr std::size_t REMOTE_OUTPUT_CAP = std::size_t{4} * 1024 * 1024;

struct RemoteGitCommand {
  std::optional<std::filesystem::path> dir;  // absent: git runs in the current directory
  GitArgs args;                              // after `-C <dir>` when dir is set
  GitOptions options;
};

// The command for `request` against the remote whose URL, as the user gave it, is
// `remote_url`, run in `dir` (Fetch and Push need the agent's worktree). Pure.
RemoteGitCommand remote_git_command(const std::optional<std::filesystem::path>& dir,
                                    const std::string& remote_url, const RemoteRequest& request,
                                    std::chrono::nanoseconds limit,
                                    const RemoteCallerSetup& caller);

// What this process's environment and git's configuration in `dir` say (the ssh command
// is looked up only for an ssh URL).
RemoteCallerSetup read_remote_caller_setup(const std::optional<std::filesystem::path>& dir,
                                           const std::string& remote_url);

// Builds the command as above for this process and runs it.
Result<std::string, GitError> run_remote_git(const std::optional<std::filesystem::path>& dir,
                                             const std::string& remote_url,
                                             const RemoteRequest& request,
                                             std::chrono::nanoseconds limit);

// As run_remote_git, but any exit status is a result (a push of many branches tells each
// ref's outcome on stdout, also when it exits 1).
Result<GitRun, GitError> run_remote_git_status(const std::optional<std::filesystem::path>& dir,
                                               const std::string& remote_url,
                                               const RemoteRequest& request,
                                               std::chrono::nanoseconds limit);

// The value of an Authorization header for the URL's credentials: "Basic " and the base64 of
// "user:password", both percent-decoded as git would; nullopt without credentials or for a
// URL that is not http(s).
std::optional<std::string> basic_authorization(std::string_view url);

// Sets every remote URL in `dir`'s configuration that holds credentials (origin above all:
// older versions stored it so) to the URL without them. Best effort; ensure_origin_remote
// runs it whenever a command opens an agent while sync is on.
void forget_stored_credentials(const std::filesystem::path& dir);

}  // namespace vesk
