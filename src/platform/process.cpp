// The parts of the process facility every system shares: error texts and run_process, the
// one-call form built on ChildProcess.
#include "platform/process.h"

namespace vesk::platform {

void append_capped(std::string& sink, std::string_view data, std::optional<std::size_t> cap) {
  if (!cap) {
    sink.append(data);
    return;
  }
  if (sink.size() >= *cap) return;
  sink.append(data.substr(0, *cap - sink.size()));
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
  if (command.timeout) deadline = Clock::now() + *command.timeout;
  auto output = child.communicate(deadline);
  if (!output.ok()) return make_error(std::move(output).error());
  auto status = child.reap();
  if (!status.ok()) return make_error(std::move(status).error());
  ProcessResult result;
  result.status = status.value();
  result.timed_out = output.value().timed_out;
  result.out = std::move(output.value().out);
  result.err = std::move(output.value().err);
  return result;
}

}  // namespace vesk::platform
