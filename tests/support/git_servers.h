// Real git servers for the tests that talk to a remote over a network transport, started by
// the test on 127.0.0.1 only and stopped with the object (RAII):
//
// - HttpGitServer: smart HTTP, git-http-backend as a CGI behind lighttpd, with Basic auth
//   for one user and token; the repositories live under repos().
// - SshGitServer: Debian's sshd on a free high port with a host key of its own, logging in
//   the current user with a test key from an authorized_keys file of its own (the system's
//   sshd configuration is neither read nor changed).
//
// Each reports missing() with a reason when its program is not installed; the tests then
// skip. A server ends with the object, and also when the process that started it dies
// without running destructors (a test killed at its time-out). POSIX only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "support/test_support.h"

namespace vesk::test {

// A free TCP port on 127.0.0.1 at the time of the call.
int free_loopback_port();

// Waits (at most five seconds times the time-limit factor) until something accepts
// connections on 127.0.0.1:port.
bool wait_for_listener(int port);

class HttpGitServer {
 public:
  // The user name and a token with characters that plain URL handling gets wrong.
  static constexpr std::string_view USER = "vesk";
  static constexpr std::string_view TOKEN = "tok'en@42:x";

  // Why the server cannot run here, or nullopt when it can.
  static std::optional<std::string> missing();

  HttpGitServer();
  ~HttpGitServer();
  HttpGitServer(const HttpGitServer&) = delete;
  HttpGitServer& operator=(const HttpGitServer&) = delete;

  bool running() const { return child_.has_value(); }
  int port() const { return port_; }
  // The server's process id; -1 when it is not running.
  int process_id() const { return child_ ? child_->id() : -1; }
  const fs::path& repos() const { return repos_; }

  // A new bare repository repos()/<name>, receiving pushes.
  fs::path create_repo(std::string_view name) const;
  // "http://127.0.0.1:<port>/git/<name>" and the same with "vesk:<token>@" (the token
  // percent-encoded where a URL needs it), or with another token.
  std::string url(std::string_view name) const;
  std::string url_with_token(std::string_view name) const;
  std::string url_with_token(std::string_view name, std::string_view token) const;

 private:
  TempDir dir_;
  fs::path repos_;
  int port_ = 0;
  std::optional<platform::ChildProcess> child_;
};

class SshGitServer {
 public:
  static std::optional<std::string> missing();

  SshGitServer();
  ~SshGitServer();
  SshGitServer(const SshGitServer&) = delete;
  SshGitServer& operator=(const SshGitServer&) = delete;

  bool running() const { return child_.has_value(); }
  int port() const { return port_; }
  int process_id() const { return child_ ? child_->id() : -1; }
  // The login the test key is authorized for: the current user.
  const std::string& user() const { return user_; }

  // A new bare repository in the server's directory.
  fs::path create_repo(std::string_view name) const;
  // "ssh://<login>@127.0.0.1:<port><path>"; the login is user() unless given.
  std::string url(const fs::path& repo) const;
  std::string url(const fs::path& repo, std::string_view login) const;

  // Keys: an authorized one without passphrase, an authorized one with a passphrase, and one
  // the server does not know.
  const fs::path& key() const { return key_; }
  fs::path passphrase_key() const { return dir_ / "passphrase_key"; }
  fs::path unknown_key() const { return dir_ / "unknown_key"; }
  // known_hosts files: with the server's key, empty, and with another key for the server.
  fs::path known_hosts() const { return dir_ / "known_hosts"; }
  fs::path no_known_hosts() const { return dir_ / "no_known_hosts"; }
  fs::path changed_known_hosts() const { return dir_ / "changed_known_hosts"; }

  // An ssh command as a user would put it in core.sshCommand or GIT_SSH_COMMAND: no
  // configuration file, this identity only, these known hosts.
  std::string ssh_command(const fs::path& identity, const fs::path& known_hosts) const;

 private:
  TempDir dir_;
  fs::path key_;
  int port_ = 0;
  std::string user_;
  std::optional<platform::ChildProcess> child_;
};

}  // namespace vesk::test
