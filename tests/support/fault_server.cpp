// The misbehaving loopback server: one poll loop over the listening socket, the connections
// and a pipe that tells it to stop.
#include "support/fault_server.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

#ifndef _WIN32

namespace {

using Clock = std::chrono::steady_clock;

// The 25 bytes of TRICKLED_START take about 5 s at this pace, and the header line they open never
// ends.
constexpr auto TRICKLE_PAUSE = std::chrono::milliseconds{200};
// What a trickling server sends first, a byte a pause; then "x" for ever.
constexpr std::string_view TRICKLED_START = "HTTP/1.1 200 OK\r\nX-Slow: ";

const char* reason_of(int status) {
  switch (status) {
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Content-Length is counted from the body, so the client knows where the answer ends: 404 gives
// the body "Not Found\n" and a length of 10.
std::string status_answer(int status) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) + "\r\n";
  if (status == 401) answer += "WWW-Authenticate: Basic realm=\"git\"\r\n";
  if (status == 429) answer += "Retry-After: 3600\r\n";
  const std::string body = std::string(reason_of(status)) + "\n";
  answer += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
  return answer;
}

struct Connection {
  int fd = -1;
  // Kept across reads, since the blank line that ends a request's headers may arrive in two
  // pieces.
  std::string received;
  std::size_t trickled = 0;
  Clock::time_point next_byte = Clock::now();
};

// send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL makes a
// write to a closed connection an error instead of a SIGPIPE, which would end the test program.
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// What the server's behaviour does with one open connection this round; false once the
// connection is closed. `readable`: poll found input (or its end) waiting on it.
bool serve_connection(Connection& connection, bool readable, FaultServer::Behaviour behaviour,
                      int status) {
  if (readable) {
    char buffer[4096];
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
    // 0 is the client's end of the stream, a negative value an error; serve_open closes the
    // descriptor for both.
    if (n <= 0) return false;
    connection.received.append(buffer, static_cast<std::size_t>(n));
  }
  // Only the blank line after the headers triggers the answer, whatever the method or path asked
  // for.
  if (behaviour == FaultServer::Behaviour::Status &&
      connection.received.find("\r\n\r\n") != std::string::npos) {
    send_all(connection.fd, status_answer(status));
    return false;
  }
  // Driven by the clock, not by input: a round that comes before next_byte sends nothing.
  if (behaviour == FaultServer::Behaviour::Trickle && Clock::now() >= connection.next_byte) {
    const char byte =
        connection.trickled < TRICKLED_START.size() ? TRICKLED_START[connection.trickled] : 'x';
    ++connection.trickled;
    connection.next_byte = Clock::now() + TRICKLE_PAUSE;
    if (::send(connection.fd, &byte, 1, MSG_NOSIGNAL) != 1) return false;
  }
  // Hang ends up here: its input is read, nothing is written, and the connection stays open until
  // the client leaves or the server stops.
  return true;
}

// One round of every open connection; the first `polled` of them have their poll entry at
// fds[2...]. Those that close are closed and dropped.
void serve_open(std::vector<Connection>& open, const std::vector<pollfd>& fds, std::size_t polled,
                FaultServer::Behaviour behaviour, int status) {
  // With two polled connections the entries are fds[2] and fds[3]. A third, accepted this round,
  // has i = 2, fails `i < polled` and so never reads past the end of `fds`.
  for (std::size_t i = 0; i < open.size(); ++i) {
    const bool readable = i < polled && (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (!serve_connection(open[i], readable, behaviour, status)) {
      open[i].fd = (::close(open[i].fd), -1);
    }
  }
  // Erased only after the loop, because removing one earlier would shift the others away from
  // their entries in `fds`.
  std::erase_if(open, [](const Connection& connection) { return connection.fd < 0; });
}

}  // namespace

FaultServer::FaultServer(Behaviour behaviour, int status) : behaviour_(behaviour), status_(status) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in `address` is still 0, so the kernel picks a free one at bind and getsockname reads
  // it back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  // Set only once every step has succeeded, so listening() is false after a failure. The thread
  // starts last because serve() uses the descriptors.
  listen_fd_ = fd;
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FaultServer::~FaultServer() {
  if (thread_.joinable()) {
    const char stop = 's';
    (void)::write(stop_pipe_[1], &stop, 1);
    // The byte in the pipe wakes poll at once. The join must come before the closes below, as the
    // thread still uses these descriptors.
    thread_.join();
  }
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void FaultServer::serve() {
  std::vector<Connection> open;
  for (;;) {
    std::vector<pollfd> fds{{stop_pipe_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const Connection& connection : open) fds.push_back({connection.fd, POLLIN, 0});
    // Trickle has bytes to send without any input, so it wakes well within its 200 ms pause; the
    // other behaviours only react to descriptors.
    const int wait_ms = behaviour_ == Behaviour::Trickle ? 20 : 1000;
    if (::poll(fds.data(), fds.size(), wait_ms) < 0) continue;
    if (fds[0].revents != 0) break;
    // A connection accepted below has no entry in `fds` until the next round.
    const std::size_t polled = open.size();
    if ((fds[1].revents & POLLIN) != 0) {
      // One client is accepted a round; others wait in the backlog, and the next poll reports them
      // at once.
      if (const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC); client >= 0) {
        ++connections_;
        if (behaviour_ == Behaviour::Close) {
          ::close(client);
        } else {
          open.push_back({client, {}, 0, Clock::now()});
        }
      }
    }
    serve_open(open, fds, polled, behaviour_, status_);
  }
  // Runs on the server's thread, so clients still connected see their connection end before the
  // destructor's join returns.
  for (const Connection& connection : open) ::close(connection.fd);
}

std::string FaultServer::url(std::string_view name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(name);
}

#else

FaultServer::FaultServer(Behaviour behaviour, int status)
    : behaviour_(behaviour), status_(status) {}
FaultServer::~FaultServer() = default;
void FaultServer::serve() {}
std::string FaultServer::url(std::string_view name) const {
  // No server runs here and port_ stays 0, so the URL carries a fixed port.
  return "http://127.0.0.1:1/" + std::string(name);
}

#endif

}  // namespace vesk::test
