// Reading this process's standard input with a size limit and a deadline, so that a caller
// fed by another program can never be held up by an input that does not end.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <system_error>

#include "vesk/result.h"

namespace vesk::platform {

struct BoundedInput {
  std::string bytes;
  bool truncated = false;  // the limit was reached; the rest of the input was left unread
  bool timed_out = false;  // the deadline passed before the input ended
};

// Reads standard input until it ends, `limit` bytes have arrived or `timeout` has passed,
// whichever comes first, and returns what arrived. A closed or missing standard input reads
// as empty. Fails only on a read error other than an interruption.
Result<BoundedInput, std::error_code> read_stdin_bounded(std::size_t limit,
                                                         std::chrono::milliseconds timeout);

}  // namespace vesk::platform
