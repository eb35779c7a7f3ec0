// Bounded standard input on Windows. An anonymous pipe cannot be waited on, so a pipe is
// polled with PeekNamedPipe; a console is waited on; a file is read straight through.
#include <algorithm>
#include <thread>

#include "platform/stdin_read.h"
#include "platform/windows_text.h"

namespace vesk::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a pipe is asked for data while nothing has arrived.
constexpr std::chrono::milliseconds PIPE_POLL_SLICE{5};

}  // namespace

Result<BoundedInput, std::error_code> read_stdin_bounded(std::size_t limit,
                                                         std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  BoundedInput input;
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return input;  // no standard input at all
  const DWORD type = ::GetFileType(in);
  char buffer[65536];
  while (input.bytes.size() < limit) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      input.timed_out = true;
      break;
    }
    DWORD want = static_cast<DWORD>(std::min(sizeof buffer, limit - input.bytes.size()));
    if (type == FILE_TYPE_PIPE) {
      DWORD available = 0;
      if (!::PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE) return input;  // the writer closed: end of input
        return make_error(windows_error(error));
      }
      if (available == 0) {
        std::this_thread::sleep_for(std::min(PIPE_POLL_SLICE, left));
        continue;
      }
      want = std::min(want, available);
    } else if (type == FILE_TYPE_CHAR) {
      const DWORD waited = ::WaitForSingleObject(in, static_cast<DWORD>(left.count()));
      if (waited == WAIT_TIMEOUT) continue;
      if (waited != WAIT_OBJECT_0) return input;
    }
    DWORD got = 0;
    if (!::ReadFile(in, buffer, want, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return input;
      return make_error(windows_error(error));
    }
    if (got == 0) return input;  // end of input
    input.bytes.append(buffer, got);
  }
  if (input.bytes.size() >= limit) input.truncated = true;
  return input;
}

}  // namespace vesk::platform
