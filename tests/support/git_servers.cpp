// Starting and stopping lighttpd with git-http-backend, and sshd, for the remote tests.
#include "support/git_servers.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "common/time_limit_factor.h"
#include "platform/file_info.h"
#include "vesk/path_text.h"

namespace vesk::test {

#ifndef _WIN32

namespace {

constexpr const char* LIGHTTPD = "/usr/sbin/lighttpd";
constexpr const char* HTTP_BACKEND = "/usr/lib/git-core/git-http-backend";
// An absolute path is required: sshd runs itself again for its connections and refuses to start
// under a relative name.
constexpr const char* SSHD = "/usr/sbin/sshd";
constexpr const char* SSH_KEYGEN = "/usr/bin/ssh-keygen";
constexpr const char* PRIVSEP_DIR = "/run/sshd";
constexpr const char* SETPRIV = "/usr/bin/setpriv";
constexpr int START_TRIES = 5;

// The error_code overload makes a missing or unreadable path a plain false instead of an
// exception.
bool is_file(const char* path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Runs a program to its end; a test failure when it does not exit 0.
void run_ok(const std::string& program, std::vector<std::string> args) {
  // Both streams are piped so that the program's error text can be put into the failure message. A
  // failed ASSERT_TRUE marks the test as failed and leaves this function only; the caller goes on.
  platform::ProcessCommand command;
  command.program = program;
  command.args = std::move(args);
  command.stdout_mode = platform::StreamMode::Pipe;
  command.stderr_mode = platform::StreamMode::Pipe;
  command.timeout = std::chrono::seconds{30};
  const auto run = platform::run_process(command);
  ASSERT_TRUE(run.ok()) << program << ": " << run.error().describe();
  ASSERT_TRUE(run.value().status.success()) << program << ": " << run.value().err;
}

// The server started through setpriv (util-linux), which sets its parent-death signal and
// then becomes the server: a test that is killed (a time-out of ctest's) takes its server
// with it instead of leaving it listening. The destructor ends it in every other case.
platform::ProcessCommand ending_with_this_process(platform::ProcessCommand command) {
  // Where setpriv is not installed the server starts directly, without the parent-death signal.
  if (!is_file(SETPRIV)) return command;
  // The program's name must be put among the arguments before the next line overwrites it.
  // `/usr/sbin/sshd -D` becomes `/usr/bin/setpriv --pdeathsig KILL -- /usr/sbin/sshd -D`, where
  // `--` ends setpriv's own options.
  command.args.insert(command.args.begin(), {"--pdeathsig", "KILL", "--", command.program});
  command.program = SETPRIV;
  return command;
}

// Starts the server command on one free port after another until one takes, for at most
// START_TRIES ports (another process may take a port between our look and the server's bind).
std::optional<platform::ChildProcess> start_listening(
    int& port, const std::function<platform::ProcessCommand(int)>& command_for) {
  // Each try asks command_for for a new command, which also rewrites the server's configuration
  // with the new port. `port` refers to the caller's port_, so after a success it holds the port
  // that answered.
  for (int attempt = 0; attempt < START_TRIES; ++attempt) {
    port = free_loopback_port();
    auto started = platform::ChildProcess::start(ending_with_this_process(command_for(port)));
    // A program that cannot be started is not tried again, since another port would not help.
    if (!started.ok()) {
      ADD_FAILURE() << "cannot start the server: " << started.error().describe();
      return std::nullopt;
    }
    if (wait_for_listener(port)) return std::move(started).value();
  }
  ADD_FAILURE() << "the server did not start listening";
  return std::nullopt;
}

// create_directories makes missing parents too, such as the "repos" directory of SshGitServer, and
// accepts a directory that is already there.
fs::path make_bare(const fs::path& path) {
  fs::create_directories(path);
  git_ok(path, {"init", "-q", "--bare"});
  return path;
}

}  // namespace

// Binds to port 0 so that the kernel chooses, reads the choice back and closes the socket, leaving
// the port for the server to bind. Returns 0 when no port could be had.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Tries to connect every 10 ms until a connection succeeds, which shows that the server has
// reached its listen call. A new socket is made for each try, because one whose connect failed
// cannot be relied on for another.
bool wait_for_listener(int port) {
  const auto deadline =
      std::chrono::steady_clock::now() + scaled_time_limit(std::chrono::seconds{5});
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return false;
}

// Returns the reason the server cannot run, for a test to skip with, or nothing when both programs
// are there.
std::optional<std::string> HttpGitServer::missing() {
  if (!is_file(LIGHTTPD)) return "lighttpd is not installed (apt-get install lighttpd)";
  if (!is_file(HTTP_BACKEND)) return "git-http-backend is not installed";
  return std::nullopt;
}

// The repositories' directory and the users file are in place before the start, as the
// configuration names both. If no server comes up, child_ stays empty and the test has already
// been marked as failed.
HttpGitServer::HttpGitServer() : repos_(dir_ / "repos") {
  fs::create_directories(repos_);
  const fs::path users = dir_ / "users";
  write_file(users, std::string(USER) + ":" + std::string(TOKEN) + "\n");
  auto started = start_listening(port_, [this, &users](int port) {
    const fs::path config = dir_ / "lighttpd.conf";
    const std::string root = path_text_lossy(repos_);
    // A request for /git/team.git/info/refs is mapped below the git-http-backend program, which
    // gets /team.git/info/refs as its path and looks it up under GIT_PROJECT_ROOT. The empty
    // cgi.assign pair runs the mapped file itself rather than through an interpreter.
    // GIT_HTTP_EXPORT_ALL serves repositories that hold no git-daemon-export-ok file. Since
    // auth.require covers the whole /git/ prefix, reading needs the user and token as much as
    // pushing does.
    write_file(config,
               "server.document-root = \"" + root +
                   "\"\n"
                   "server.bind = \"127.0.0.1\"\n"
                   "server.port = " +
                   std::to_string(port) +
                   "\n"
                   "server.errorlog = \"" +
                   path_text_lossy(dir_ / "error.log") +
                   "\"\n"
                   "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_alias\", "
                   "\"mod_cgi\", \"mod_setenv\")\n"
                   "alias.url = (\"/git/\" => \"" +
                   std::string(HTTP_BACKEND) +
                   "/\")\n"
                   "$HTTP[\"url\"] =~ \"^/git/\" {\n"
                   "  cgi.assign = (\"\" => \"\")\n"
                   "  setenv.add-environment = (\"GIT_PROJECT_ROOT\" => \"" +
                   root +
                   "\", "
                   "\"GIT_HTTP_EXPORT_ALL\" => \"1\")\n"
                   "}\n"
                   "auth.backend = \"plain\"\n"
                   "auth.backend.plain.userfile = \"" +
                   path_text_lossy(users) +
                   "\"\n"
                   "auth.require = (\"/git/\" => (\"method\" => \"basic\", \"realm\" => \"git\", "
                   "\"require\" => \"valid-user\"))\n");
    platform::ProcessCommand command;
    command.program = LIGHTTPD;
    // -D keeps lighttpd in the foreground. If it went to the background, the process started here
    // would end, and the parent-death signal would not pass to the forked server.
    command.args = {"-D", "-f", path_text_lossy(config)};
    command.stdout_mode = platform::StreamMode::Null;
    command.stderr_mode = platform::StreamMode::Null;
    return command;
  });
  if (started) child_.emplace(std::move(*started));
}

HttpGitServer::~HttpGitServer() = default;

fs::path HttpGitServer::create_repo(std::string_view name) const {
  fs::path repo = make_bare(repos_ / name);
  // Turns pushing on in the repository itself, so it does not depend on git-http-backend being
  // told of a logged-in user.
  git_ok(repo, {"config", "http.receivepack", "true"});
  return repo;
}

// Carries no credentials, so a request to it is answered with 401 until the client supplies them.
// The /git/ part is what the alias and the authentication rule match.
std::string HttpGitServer::url(std::string_view name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/git/" + std::string(name);
}

std::string HttpGitServer::url_with_token(std::string_view name) const {
  return url_with_token(name, TOKEN);
}

// Takes any token, so a test can also send a wrong one. The token goes into the URL as it is;
// characters such as "@" or "/" must already be percent-encoded.
std::string HttpGitServer::url_with_token(std::string_view name, std::string_view token) const {
  return "http://" + std::string(USER) + ":" + std::string(token) +
         "@127.0.0.1:" + std::to_string(port_) + "/git/" + std::string(name);
}

// Not a mere check: it may create sshd's directory, which the constructor does not do, so call it
// before making a server.
std::optional<std::string> SshGitServer::missing() {
  if (!is_file(SSHD)) return "sshd is not installed (apt-get install openssh-server)";
  if (!is_file(SSH_KEYGEN) || !is_file("/usr/bin/ssh")) return "the ssh client is not installed";
  if (!platform::path_exists(PRIVSEP_DIR)) {
    // sshd refuses to start without its privilege separation directory, which the system's
    // service would create at boot.
    std::error_code ec;
    // A directory that another test process made in the meantime is no error here; `ec` is set
    // only when there is none and it cannot be made.
    fs::create_directory(PRIVSEP_DIR, ec);
    if (ec) return std::string("sshd needs ") + PRIVSEP_DIR + ": " + ec.message();
  }
  return std::nullopt;
}

SshGitServer::SshGitServer() : key_(dir_ / "key") {
  // The account running the test is the one that logs in, as an sshd without root rights cannot
  // switch to another user.
  if (const passwd* entry = ::getpwuid(::geteuid())) user_ = entry->pw_name;
  for (const fs::path& key : {dir_ / "host_key", dir_ / "other_host_key", key_, unknown_key()}) {
    // -N passes the passphrase as an argument, so ssh-keygen does not stop to ask for one. The
    // comment given with -C is a single word, which host_line below relies on.
    run_ok(SSH_KEYGEN, {"-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", key.string()});
  }
  run_ok(SSH_KEYGEN, {"-q", "-t", "ed25519", "-N", "passphrase", "-C", "test", "-f",
                      passphrase_key().string()});
  // Two keys are let in, key_ and the one with a passphrase; unknown_key() is left out, so a login
  // with it is refused. The file name ends in the user's name because sshd replaces %u in
  // AuthorizedKeysFile with the login: for "git" it reads authorized_keys_git.
  write_file(dir_ / ("authorized_keys_" + user_),
             read_file(key_.string() + ".pub") + read_file(passphrase_key().string() + ".pub"));
  write_file(no_known_hosts(), "");

  auto started = start_listening(port_, [this](int port) {
    const fs::path config = dir_ / "sshd_config";
    // StrictModes is off because sshd would otherwise check the owner and mode of the key file and
    // the directories above it, and the temporary directory may not pass. With passwords and
    // keyboard-interactive off, a key is the way in, and prohibit-password allows that for root
    // too, for tests run as root.
    write_file(config, "Port " + std::to_string(port) +
                           "\n"
                           "ListenAddress 127.0.0.1\n"
                           "HostKey " +
                           (dir_ / "host_key").string() +
                           "\n"
                           "AuthorizedKeysFile " +
                           (dir_ / "authorized_keys_%u").string() +
                           "\n"
                           "PidFile " +
                           (dir_ / "sshd.pid").string() +
                           "\n"
                           "StrictModes no\n"
                           "UsePAM no\n"
                           "PasswordAuthentication no\n"
                           "KbdInteractiveAuthentication no\n"
                           "PermitRootLogin prohibit-password\n"
                           "LogLevel ERROR\n");
    platform::ProcessCommand command;
    command.program = SSHD;
    // -D keeps sshd in the foreground as the child itself, and -E sends its log to a file, since
    // its stderr is discarded.
    command.args = {"-D", "-f", config.string(), "-E", (dir_ / "sshd.log").string()};
    command.stdout_mode = platform::StreamMode::Null;
    command.stderr_mode = platform::StreamMode::Null;
    return command;
  });
  if (started) child_.emplace(std::move(*started));
  auto host_line = [this](const fs::path& key) {
    const std::string pub = read_file(key.string() + ".pub");
    const std::string type_and_key = pub.substr(0, pub.rfind(' '));
    return "[127.0.0.1]:" + std::to_string(port_) + " " + type_and_key + "\n";
  };
  write_file(known_hosts(), host_line(dir_ / "host_key"));
  // Pairs the server's address with a key it does not present, so ssh finds the host key changed.
  write_file(changed_known_hosts(), host_line(dir_ / "other_host_key"));
}

SshGitServer::~SshGitServer() = default;

fs::path SshGitServer::create_repo(std::string_view name) const {
  return make_bare(dir_ / "repos" / name);
}

std::string SshGitServer::url(const fs::path& repo) const { return url(repo, user_); }

// `repo` must be absolute: its leading "/" is what separates the port from the path in the URL.
std::string SshGitServer::url(const fs::path& repo, std::string_view login) const {
  return "ssh://" + std::string(login) + "@127.0.0.1:" + std::to_string(port_) + repo.string();
}

// Cuts ssh off from the machine's own setup: no configuration file, no agent, no system-wide known
// hosts. The outcome then depends on the identity and known_hosts file passed in, not on who runs
// the test.
std::string SshGitServer::ssh_command(const fs::path& identity, const fs::path& known_hosts) const {
  return "ssh -F /dev/null -o IdentitiesOnly=yes -o IdentityAgent=none -o IdentityFile=" +
         identity.string() + " -o UserKnownHostsFile=" + known_hosts.string() +
         " -o GlobalKnownHostsFile=/dev/null";
}

#else

int free_loopback_port() { return 0; }
bool wait_for_listener(int) { return false; }
std::optional<std::string> HttpGitServer::missing() { return "POSIX only"; }
HttpGitServer::HttpGitServer() = default;
HttpGitServer::~HttpGitServer() = default;
fs::path HttpGitServer::create_repo(std::string_view) const { return {}; }
std::string HttpGitServer::url(std::string_view) const { return {}; }
std::string HttpGitServer::url_with_token(std::string_view) const { return {}; }
std::string HttpGitServer::url_with_token(std::string_view, std::string_view) const { return {}; }
std::optional<std::string> SshGitServer::missing() { return "POSIX only"; }
SshGitServer::SshGitServer() = default;
SshGitServer::~SshGitServer() = default;
fs::path SshGitServer::create_repo(std::string_view) const { return {}; }
std::string SshGitServer::url(const fs::path&) const { return {}; }
std::string SshGitServer::url(const fs::path&, std::string_view) const { return {}; }
std::string SshGitServer::ssh_command(const fs::path&, const fs::path&) const { return {}; }

#endif

}  // namespace vesk::test
