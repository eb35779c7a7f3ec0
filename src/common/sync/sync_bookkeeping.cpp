// The failure bookkeeping that follows a rebase or a push: counter, reason, back-off retry
// time, and the switch to "failing" when the remote repository does not exist.
#include "common/sync/sync_bookkeeping.h"

#include <limits>
#include <optional>
#include <set>

#include "common/sync/sync_failure.h"
#include "vesk/sync_settings.h"
#include "vesk/timestamp.h"

namespace vesk {

namespace {

// The causes the open round of this thread has counted; depth 0 when none is open.
struct RoundState {
  int depth = 0;
  std::set<std::string> counted;
};

RoundState& this_threads_round() {
  thread_local RoundState round;
  return round;
}

// What makes two failures one cause: the kind and git's telling line, with the agent's
// branch taken out ("! [rejected] a-brisk -> a-brisk" and the same for a-calm are one).
std::string cause_of(const SyncFailure& failure, std::string_view branch) {
  std::string line = failure_kind_word(failure) + ": " + log_detail(failure);
  if (branch.empty()) return line;
  for (std::size_t at = line.find(branch); at != std::string::npos;
       at = line.find(branch, at + 1)) {
    line.replace(at, branch.size(), "*");
  }
  return line;
}

// One more failure in a row: counter, time, reason and the back-off retry time.
void count_failure(SyncSettings& settings, const std::string& now, std::string reason) {
  if (settings.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) {
    ++settings.consecutive_failures;
  }
  settings.last_failure_ts = now;
  settings.last_failure_reason = std::move(reason);
  const std::chrono::seconds delay = retry_delay(settings.consecutive_failures - 1);
  settings.next_retry_after_ts = timestamp_plus(now, delay.count());
}

}  // namespace

SyncRound::SyncRound() { ++this_threads_round().depth; }

SyncRound::~SyncRound() {
  RoundState& round = this_threads_round();
  if (--round.depth == 0) round.counted.clear();
}

void record_local_changes(const std::vector<std::string>& files) {
  const std::string reason = stored_reason(local_changes_failure(files));
  const std::string now = now_timestamp();
  (void)update_sync_settings([&](SyncSettings& settings) {
    settings.last_failure_ts = now;
    settings.last_failure_reason = reason;
    // Nothing is wrong with the remote: the commit of those files is what lets the pull
    // through, and its sync must not wait out a back-off.
    settings.next_retry_after_ts.reset();
  });
}

void record_sync_outcome(const GitOutcome& outcome, std::string_view branch) {
  const std::string now = now_timestamp();
  RoundState& round = this_threads_round();
  if (outcome.ok()) round.counted.clear();
  const std::optional<SyncFailure> failure =
      outcome.ok() ? std::nullopt : std::optional<SyncFailure>(sync_failure(outcome.error()));
  const std::string cause = failure ? cause_of(*failure, branch) : std::string();
  (void)update_sync_settings([&](SyncSettings& settings) {
    if (!failure) {
      forget_failures(settings);
      return;
    }
    if (failure->kind == SyncFailureKind::RemoteMissing) {
      // No point retrying a remote that does not exist: sync stays off until re-enabled.
      settings.state = SyncState::Failing;
      settings.last_failure_reason = stored_reason(*failure);
      settings.last_failure_ts = now;
      return;
    }
    // A cause this round counted already is the same outage seen again, from another step or
    // agent: its time and reason are news, its count is not, and the wait it earns stays that
    // of the failure counted. A counter another process cleared meanwhile counts it afresh.
    if (round.depth > 0 && round.counted.contains(cause) && settings.consecutive_failures > 0) {
      settings.last_failure_ts = now;
      settings.last_failure_reason = stored_reason(*failure);
      settings.next_retry_after_ts =
          timestamp_plus(now, retry_delay(settings.consecutive_failures - 1).count());
      return;
    }
    count_failure(settings, now, stored_reason(*failure));
  });
  if (failure && round.depth > 0) round.counted.insert(cause);
}

std::chrono::seconds retry_delay(std::uint32_t n) {
  using std::chrono::seconds;
  switch (n) {
    case 0:
      return seconds{60};
    case 1:
      return seconds{300};
    case 2:
      return seconds{900};
    case 3:
      return seconds{3600};
    case 4:
      return seconds{21600};
    default:
      return seconds{86400};
  }
}

std::string timestamp_plus(std::string_view timestamp, std::int64_t seconds) {
  const auto parsed = parse_timestamp(timestamp);
  if (!parsed) return std::string(timestamp);

  // The clock counts in a fine unit; a sum it cannot hold leaves the text as it was.
  using Duration = std::chrono::system_clock::duration;
  using Rep = Duration::rep;
  constexpr Rep per_second = std::chrono::duration_cast<Duration>(std::chrono::seconds{1}).count();
  constexpr Rep max_rep = std::numeric_limits<Rep>::max();
  if (seconds > max_rep / per_second || seconds < -(max_rep / per_second)) {
    return std::string(timestamp);
  }
  const Rep base = parsed->time_since_epoch().count();
  const Rep delta = static_cast<Rep>(seconds) * per_second;
  if ((delta > 0 && base > max_rep - delta) ||
      (delta < 0 && base < std::numeric_limits<Rep>::min() - delta)) {
    return std::string(timestamp);
  }
  return format_timestamp(std::chrono::system_clock::time_point{Duration{base + delta}});
}

}  // namespace vesk
