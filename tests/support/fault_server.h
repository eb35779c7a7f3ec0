// A tiny TCP server on 127.0.0.1 that misbehaves on purpose, for the faults no real server
// produces on demand: it never answers, answers one byte at a time without end, closes every
// connection at once, or answers every HTTP request with one status. It serves on a thread
// of its own and stops (every connection closed, the thread joined) with the object. POSIX
// only: on Windows it never listens.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

namespace vesk::test {

class FaultServer {
 public:
  enum class Behaviour {
    Hang,     // accepts and reads, never writes
    Trickle,  // an HTTP status line, then an endless header, one byte every 200 ms
    Close,    // closes every connection as soon as it is accepted
    Status,   // answers every request with `status` (401 asks for Basic auth, 429 says
              // Retry-After) and closes
  };

  explicit FaultServer(Behaviour behaviour, int status = 0);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/<name>".
  std::string url(std::string_view name = "team.git") const;
  // How many connections it has accepted so far.
  int connections() const { return connections_.load(); }

 private:
  void serve();

  Behaviour behaviour_;
  int status_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace vesk::test
