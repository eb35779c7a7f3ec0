// Bounded standard input on POSIX: poll() on descriptor 0 against one deadline.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/errno_error.h"
#include "platform/stdin_read.h"

namespace vesk::platform {

Result<BoundedInput, std::error_code> read_stdin_bounded(std::size_t limit,
                                                         std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // One fixed point on the steady clock bounds the whole call, so retries and slowly trickling
  // input cannot extend the wait, nor can a change of the system time.
  const Clock::time_point deadline = Clock::now() + timeout;
  BoundedInput input;
  char buffer[65536];
  while (input.bytes.size() < limit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions, so less than a millisecond left counts as passed; a negative value
    // must not reach poll(), which would then wait without end.
    if (left.count() <= 0) {
      input.timed_out = true;
      break;
    }
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_error());
    }
    if (ready == 0) {
      input.timed_out = true;
      break;
    }
    // POLLNVAL: no standard input at all, which reads as an empty one.
    if ((fd.revents & POLLNVAL) != 0) break;
    // Capping each read keeps the total within the limit: with 100000, a full first read takes
    // 65536 bytes and the next asks for at most 34464.
    const std::size_t want = std::min(sizeof buffer, limit - input.bytes.size());
    const ssize_t got = ::read(STDIN_FILENO, buffer, want);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return make_error(errno_error());
    }
    if (got == 0) return input;  // end of input
    input.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  // Input of exactly `limit` bytes also counts as truncated, because the loop stops before seeing
  // its end.
  if (input.bytes.size() >= limit) input.truncated = true;
  return input;
}

}  // namespace vesk::platform
