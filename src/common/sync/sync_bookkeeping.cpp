// The failure bookkeeping that follows a rebase or a push: counter, reason, back-off retry
// time, and the switch to "failing" when the remote repository does not exist.
#include "common/sync/sync_bookkeeping.h"

#include <limits>

#include "common/sync/sync_failure.h"
#include "vesk/sync_settings.h"
#include "vesk/timestamp.h"

namespace vesk {

namespace {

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

void record_local_changes(const std::vector<std::string>& files) {
  const std::string reason = stored_reason(local_changes_failure(files));
  const std::string now = now_timestamp();
  (void)update_sync_settings([&](SyncSettings& settings) {
    count_failure(settings, now, reason);
    // Nothing is wrong with the remote: the commit of those files is what lets the pull
    // through, and its sync must not wait out a back-off.
    settings.next_retry_after_ts.reset();
  });
}

void record_sync_outcome(const GitOutcome& outcome) {
  const std::string now = now_timestamp();
  (void)update_sync_settings([&](SyncSettings& settings) {
    if (outcome.ok()) {
      settings.consecutive_failures = 0;
      settings.last_failure_ts.reset();
      settings.last_failure_reason.reset();
      settings.next_retry_after_ts.reset();
      return;
    }
    const SyncFailure failure = sync_failure(outcome.error());
    if (failure.kind == SyncFailureKind::RemoteMissing) {
      // No point retrying a remote that does not exist: sync stays off until re-enabled.
      settings.state = SyncState::Failing;
      settings.last_failure_reason = stored_reason(failure);
      settings.last_failure_ts = now;
    } else {
      count_failure(settings, now, stored_reason(failure));
    }
  });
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
