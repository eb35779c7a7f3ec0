// The words the sync commands use: durations, retry times and why a sync is held back.
#include "cli/agent_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/timestamp.h"

namespace vesk::cli {
namespace {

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
            "waiting after a failed sync until 2025-03-04 05:01 UTC (in 1 min)");
  EXPECT_EQ(*sync_blocked_reason(settings, false, now, "use --now to pull anyway"),
            "waiting after a failed sync until 2025-03-04 05:01 UTC (in 1 min); use --now to "
            "pull anyway");
  EXPECT_FALSE(sync_blocked_reason(settings, true, now));
}

}  // namespace
}  // namespace vesk::cli
