// The parts of the process facility every system shares: error texts and run_process, the
// one-call form built on ChildProcess.
#include "platform/process.h"

#include <algorithm>

namespace vesk::platform {

// Without a cap all bytes go to head_ and tail_ stays empty, so take() returns them unchanged.
void CappedOutput::append(std::string_view data) {
  if (!cap_) {
    head_.append(data);
    return;
  }
  // An odd cap gives its spare byte to the tail: 5 splits into 2 and 3.
  const std::size_t half = *cap_ / 2;
  if (head_.size() < half) {
    const std::size_t taken = std::min(data.size(), half - head_.size());
    head_.append(data.substr(0, taken));
    data.remove_prefix(taken);
  }
  if (data.empty()) return;
  tail_.append(data);
  // Trimmed only once it holds twice what it keeps, so each byte moves a bounded number of
  // times.
  if (tail_.size() > 2 * (*cap_ - half)) {
    tail_.erase(0, tail_.size() - (*cap_ - half));
    dropped_ = true;
  }
}

std::string CappedOutput::take() {
  std::string kept = std::move(head_);
  // append() lets the tail reach twice its share, so the exact cut falls here.
  if (cap_ && tail_.size() > *cap_ - *cap_ / 2) {
    tail_.erase(0, tail_.size() - (*cap_ - *cap_ / 2));
    dropped_ = true;
  }
  if (dropped_) {
    // The cut may land inside a line, so the tail's partial first line is skipped; a tail without
    // a line feed is kept whole. With cap 10, "abcdefgh\nij" leaves "abcde" and "gh\nij", giving
    // "abcde\nij".
    const std::size_t line = tail_.find('\n');
    kept += '\n';
    kept.append(line == std::string::npos ? std::string_view(tail_)
                                          : std::string_view(tail_).substr(line + 1));
  } else {
    kept += tail_;
  }
  head_.clear();
  tail_.clear();
  dropped_ = false;
  return kept;
}

std::string ProcessError::describe() const {
  const char* what = kind == Kind::SpawnFailed ? "spawn failed: " : "wait failed: ";
  return what + code.message();
}

Result<ProcessResult, ProcessError> run_process(const ProcessCommand& command) {
  using Clock = std::chrono::steady_clock;
  auto started = ChildProcess::start(command);
  if (!started.ok()) return make_error(std::move(started).error());
  ChildProcess& child = started.value();
  std::optional<Clock::time_point> deadline;
  // The limit counts from after the spawn.
  if (command.timeout) deadline = Clock::now() + *command.timeout;
  // Must precede reap(), which drains nothing: a child blocked on a full pipe would never end.
  auto output = child.communicate(deadline);
  // Returning here destroys the unreaped child, which kills and reaps it.
  if (!output.ok()) return make_error(std::move(output).error());
  auto status = child.reap();
  if (!status.ok()) return make_error(status.error());
  ProcessResult result;
  result.status = status.value();
  // A timeout is a successful result, so callers must check this flag.
  result.timed_out = output.value().timed_out;
  result.out = std::move(output.value().out);
  result.err = std::move(output.value().err);
  return result;
}

}  // namespace vesk::platform
