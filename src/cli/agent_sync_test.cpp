// The words the sync commands use: durations, retry times and why a sync is held back.
#include "cli/agent_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/timestamp.h"

namespace vesk::cli {
namespace {

TEST(AgentSyncWords, DurationsAreANumberAndAUnit) {
  struct Case {
    std::string text;
    std::optional<long long> seconds;
  };
  const std::vector<Case> cases = {
      {"45s", 45}, {"30m", 1800}, {"2h", 7200}, {"1d", 86400}, {"10d", 864000},
      {"0m", {}},  {"m", {}},     {"", {}},     {"2", {}},     {"2w", {}},
      {"-1h", {}}, {"1.5h", {}},  {" 1h", {}},  {"1H", {}},    {"99999999999d", {}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_duration(c.text);
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->count(), *c.seconds) << c.text;
    }
  }
}

TEST(AgentSyncWords, RetryTimesAreAClockTimeAndAWait) {
  const auto now = *parse_timestamp("2025-03-04T05:00:00Z");
  EXPECT_EQ(retry_time_words("2025-03-04T05:03:30Z", now), "2025-03-04 05:03 UTC (in 4 min)");
  EXPECT_EQ(retry_time_words("2025-03-05T05:00:00Z", now), "2025-03-05 05:00 UTC (in 1 d)");
  EXPECT_EQ(retry_time_words("soon", now), "soon");
}

TEST(AgentSyncWords, ASyncIsBlockedOnlyWhenNotEnabledOrWaiting) {
  const auto now = *parse_timestamp("2025-03-04T05:00:00Z");
  SyncSettings settings;
  EXPECT_NE(sync_blocked_reason(settings, true, now)->find("not set up"), std::string::npos);
  settings.state = SyncState::Failing;
  settings.last_failure_reason = "remote-404";
  EXPECT_NE(sync_blocked_reason(settings, true, now)->find("not found"), std::string::npos);
  settings.state = SyncState::Enabled;
  EXPECT_FALSE(sync_blocked_reason(settings, false, now));
  settings.next_retry_after_ts = "2025-03-04T05:01:00Z";
  EXPECT_EQ(*sync_blocked_reason(settings, false, now),
            "waiting after a failed sync until 2025-03-04 05:01 UTC (in 1 min); use --now to "
            "sync anyway");
  EXPECT_FALSE(sync_blocked_reason(settings, true, now));
}

}  // namespace
}  // namespace vesk::cli
