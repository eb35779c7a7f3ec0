// Building, and running, every git command that talks to the remote.
#include "common/sync/remote_git.h"

#include <cctype>
#include <utility>
#include <vector>

#include "base/shown_text.h"
#include "base/text.h"
#include "common/git_shell.h"
#include "common/worktree_add_lock.h"
#include "platform/env.h"
#include "platform/process.h"
#include "vesk/data_home.h"
#include "vesk/sync_limits.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// What is left of a GIT_ALLOW_PROTOCOL list without "ext"; an emptied list allows nothing.
std::string without_ext(std::string_view list) {
  std::string kept;
  for (std::string_view name : split_text(list, ':')) {
    if (name.empty() || name == "ext") continue;
    if (!kept.empty()) kept += ':';
    kept += name;
  }
  return kept.empty() ? std::string("none") : kept;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "%41" and friends decoded, as git decodes a URL's user and password.
std::string percent_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char DIGITS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += DIGITS[(n >> shift) & 0x3F];
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += DIGITS[(n >> 18) & 0x3F];
    out += DIGITS[(n >> 12) & 0x3F];
    out += left == 2 ? DIGITS[(n >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

// A word for a POSIX shell: git runs an ssh command through one.
std::string shell_quoted(std::string_view word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// True when the command's program is OpenSSH's ssh, which takes "-o" options (plink and
// the other variants git knows do not).
bool runs_openssh(std::string_view command) {
  const std::string_view text = command.substr(0, command.find_first_of(" \t"));
  std::string program(text);
  if (program.size() >= 2 && (program.front() == '\'' || program.front() == '"')) {
    const std::size_t close = command.find(program.front(), 1);
    program = std::string(command.substr(1, close == std::string_view::npos ? 0 : close - 1));
  }
  const std::size_t slash = program.find_last_of("/\\");
  std::string name = lower_ascii(slash == std::string::npos ? program : program.substr(slash + 1));
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name == "ssh";
}

// The user's ssh command in batch mode: never a question, and a server that does not
// complete the handshake fails within the silence limit.
std::string batch_ssh_command(const std::optional<std::string>& user_command) {
  std::string command =
      user_command && !trim_white_space(*user_command).empty() ? *user_command : "ssh";
  if (!runs_openssh(command)) return command;
  return command +
         " -o BatchMode=yes -o ConnectTimeout=" + std::to_string(REMOTE_SILENCE_LIMIT.count());
}

std::optional<std::string> env_text(std::string_view name) {
  const platform::EnvValue value = platform::read_env(name);
  if (value.presence == platform::EnvPresence::Absent) return std::nullopt;
  return value.text;
}

bool is_fetch(RemoteRequest::Verb verb) {
  return verb == RemoteRequest::Verb::Fetch || verb == RemoteRequest::Verb::FetchToTracking ||
         verb == RemoteRequest::Verb::FetchBranches;
}

bool is_push(RemoteRequest::Verb verb) {
  return verb == RemoteRequest::Verb::Push || verb == RemoteRequest::Verb::DeleteBranch ||
         verb == RemoteRequest::Verb::PushBranches;
}

}  // namespace

RemoteTransport remote_transport(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) {
    const std::string scheme = lower_ascii(url.substr(0, scheme_end));
    if (scheme == "http" || scheme == "https") return RemoteTransport::Http;
    if (scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git") return RemoteTransport::Ssh;
    if (scheme == "file") return RemoteTransport::LocalPath;
    return RemoteTransport::Other;
  }
  if (url.starts_with("ext::")) return RemoteTransport::Other;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return RemoteTransport::LocalPath;
  // "C:\remote.git" or "C:/remote.git": a drive letter, not a host.
  if (colon == 1 && std::isalpha(static_cast<unsigned char>(url[0])) != 0) {
    return RemoteTransport::LocalPath;
  }
  // git reads "host:path" as ssh unless a slash comes before the colon ("./a:b").
  const std::size_t slash = url.find_first_of("/\\");
  if (slash != std::string_view::npos && slash < colon) return RemoteTransport::LocalPath;
  return RemoteTransport::Ssh;
}

std::optional<std::string> basic_authorization(std::string_view url) {
  if (remote_transport(url) != RemoteTransport::Http) return std::nullopt;
  const auto userinfo = url_userinfo(url);
  if (!userinfo) return std::nullopt;
  const std::string_view info = url.substr(userinfo->start, userinfo->end - userinfo->start);
  const std::size_t colon = info.find(':');
  const std::string user = percent_decoded(info.substr(0, colon));
  const std::string password =
      colon == std::string_view::npos ? std::string() : percent_decoded(info.substr(colon + 1));
  return "Basic " + base64(user + ":" + password);
}

RemoteGitCommand remote_git_command(const std::optional<fs::path>& dir,
                                    const std::string& remote_url, const RemoteRequest& request,
                                    std::chrono::nanoseconds limit,
                                    const RemoteCallerSetup& caller) {
  const std::string url = url_without_credentials(remote_url);
  const RemoteTransport transport = remote_transport(remote_url);
  RemoteGitCommand command;
  command.dir = dir;
  switch (request.verb) {
    case RemoteRequest::Verb::Fetch:
      command.args = {"fetch", "origin", request.branch};
      break;
    case RemoteRequest::Verb::Push:
      command.args = {"push", "origin", request.branch};
      break;
    case RemoteRequest::Verb::ListHeads:
      // "--": the URL is the user's text and may begin with "-".
      command.args = {"ls-remote", "--heads", "--", url};
      if (!request.branch.empty()) command.args.push_back("refs/heads/" + request.branch);
      break;
    case RemoteRequest::Verb::DeleteBranch:
      command.args = {"push", "--delete", "--", url, request.branch};
      break;
    case RemoteRequest::Verb::FetchToTracking:
      command.args = {"fetch", "--no-tags", "--", url,
                      "+refs/heads/" + request.branch + ":refs/remotes/origin/" + request.branch};
      break;
    case RemoteRequest::Verb::FetchBranches:
      // FETCH_HEAD is not wanted: the remote-tracking branches say what came.
      command.args = {"fetch", "--no-tags", "--no-write-fetch-head", "origin"};
      for (const std::string& branch : request.branches) {
        command.args.push_back("+refs/heads/" + branch + ":refs/remotes/origin/" + branch);
      }
      break;
    case RemoteRequest::Verb::PushBranches:
      command.args = {"push", "--porcelain", "origin"};
      for (const std::string& branch : request.branches) command.args.push_back(branch);
      break;
  }
  if (!url.empty() && transport == RemoteTransport::LocalPath && is_push(request.verb) &&
      git_shell_runs_any_command()) {
    // A local remote's receive-pack runs as this user, and git clears the GIT_CONFIG_*
    // environment for it (the hooks path pinned there never reaches it): its own command line
    // pins it, so none of that repository's hooks runs. Fetching runs no hook. Where git's
    // shell runs only its own programs, the remote's hooks run as they always did.
    command.args.insert(command.args.begin() + 1, "--receive-pack=git -c core.hooksPath=" +
                                                      std::string(platform::null_device()) +
                                                      " receive-pack");
  }

  GitOptions& options = command.options;
  options.limit = limit;
  options.output_cap = REMOTE_OUTPUT_CAP;
  // An empty GIT_ASKPASS outranks core.askPass and SSH_ASKPASS in git: no askpass program
  // runs; ssh gets the same from SSH_ASKPASS_REQUIRE. GIT_TRACE_REDACT keeps the header out
  // of GIT_TRACE_CURL whatever the user set.
  options.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""},
                 {"SSH_ASKPASS", ""},          {"SSH_ASKPASS_REQUIRE", "never"},
                 {"GCM_INTERACTIVE", "never"}, {"GIT_TRACE_REDACT", "1"}};
  if (caller.allowed_protocols) {
    options.env.emplace_back("GIT_ALLOW_PROTOCOL", without_ext(*caller.allowed_protocols));
  }
  if (transport == RemoteTransport::Ssh) {
    options.env.emplace_back("GIT_SSH_COMMAND", batch_ssh_command(caller.ssh_command));
  }

  options.config = {{"protocol.ext.allow", "never"},
                    {"http.lowSpeedLimit", "1"},
                    {"http.lowSpeedTime", std::to_string(REMOTE_SILENCE_LIMIT.count())}};
  if (const auto authorization = basic_authorization(remote_url)) {
    // vesk holds the credentials: the user's helpers are neither asked nor told of them.
    options.config.emplace_back("credential.helper", "");
    options.config.emplace_back("http." + url + ".extraHeader", "Authorization: " + *authorization);
  }
  return command;
}

RemoteCallerSetup read_remote_caller_setup(const std::optional<fs::path>& dir,
                                           const std::string& remote_url) {
  RemoteCallerSetup setup;
  setup.allowed_protocols = env_text("GIT_ALLOW_PROTOCOL");
  if (remote_transport(remote_url) != RemoteTransport::Ssh) return setup;
  // git's own order: GIT_SSH_COMMAND, core.sshCommand, GIT_SSH.
  if (auto command = env_text("GIT_SSH_COMMAND"); command && !command->empty()) {
    setup.ssh_command = std::move(command);
    return setup;
  }
  const GitArgs args{"config", "--get", "core.sshCommand"};
  auto configured = dir ? run_git(*dir, args, {.limit = SYNC_QUICK_TIMEOUT})
                        : run_git(args, std::nullopt, SYNC_QUICK_TIMEOUT);
  if (configured.ok() && !configured.value().empty()) {
    setup.ssh_command = std::move(configured).value();
  } else if (auto program = env_text("GIT_SSH"); program && !program->empty()) {
    setup.ssh_command = shell_quoted(*program);
  }
  return setup;
}

void forget_stored_credentials(const fs::path& dir) {
  const auto urls = run_git(dir, {"config", "--get-regexp", "^remote\\..*\\.url$"},
                            {.limit = SYNC_QUICK_TIMEOUT});
  if (!urls.ok()) return;
  for (std::string_view line : split_text(urls.value(), '\n')) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string key(line.substr(0, blank));
    const std::string url(line.substr(blank + 1));
    if (!url_has_credentials(url)) continue;
    (void)run_git(dir, {"config", "--replace-all", "--", key, url_without_credentials(url)},
                  {.limit = SYNC_QUICK_TIMEOUT});
  }
}

namespace {

// Builds the command for `request` and runs it through `run`, a fetch holding the
// worktree-add lock shared so no worktree appears half-made during its connectivity check.
template <typename Run>
auto run_prepared(const std::optional<fs::path>& dir, const std::string& remote_url,
                  const RemoteRequest& request, std::chrono::nanoseconds limit, Run run) {
  const RemoteGitCommand command = remote_git_command(dir, remote_url, request, limit,
                                                      read_remote_caller_setup(dir, remote_url));
  std::optional<platform::FileLock> no_add_meanwhile;
  if (dir && is_fetch(request.verb))
    no_add_meanwhile = hold_worktree_add_lock_shared(tracked_dir());
  // Without a directory, "-C ." names the current one, as no -C would.
  return run(command.dir.value_or(fs::path(".")), command.args, command.options);
}

}  // namespace

Result<std::string, GitError> run_remote_git(const std::optional<fs::path>& dir,
                                             const std::string& remote_url,
                                             const RemoteRequest& request,
                                             std::chrono::nanoseconds limit) {
  return run_prepared(dir, remote_url, request, limit,
                      [](const fs::path& in, const GitArgs& args, const GitOptions& options) {
                        return run_git(in, args, options);
                      });
}

Result<GitRun, GitError> run_remote_git_status(const std::optional<fs::path>& dir,
                                               const std::string& remote_url,
                                               const RemoteRequest& request,
                                               std::chrono::nanoseconds limit) {
  return run_prepared(dir, remote_url, request, limit,
                      [](const fs::path& in, const GitArgs& args, const GitOptions& options) {
                        return run_git_status(in, args, options);
                      });
}

}  // namespace vesk
