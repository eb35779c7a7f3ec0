// Tests of the plain-words sync status.
#include "cli/sync_status.h"

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

using std::chrono::seconds;

TEST(SyncStatus, WaitsReadAsShortPhrasesRoundedUp) {
  const std::pair<long long, const char*> cases[] = {
      {-5, "now"},        {0, "now"},        {1, "in 1 s"},      {59, "in 59 s"},
      {60, "in 1 min"},   {61, "in 2 min"},  {240, "in 4 min"},  {3599, "in 60 min"},
      {3600, "in 1 h"},   {21600, "in 6 h"}, {86399, "in 24 h"}, {86400, "in 1 d"},
      {172801, "in 3 d"},
  };
  for (const auto& [wait, text] : cases) {
    EXPECT_EQ(time_until_text(seconds(wait)), text) << wait << " s";
  }
}

TEST(SyncStatus, DefaultSettingsReadAsNothingRecorded) {
  EXPECT_EQ(format_sync_status(SyncSettings{}, std::chrono::system_clock::now()),
            "state: unset\n"
            "remote: none\n"
            "consecutive failures: 0\n"
            "last failure: none\n"
            "next retry: none\n"
            "recovered aborts: 0\n");
}

TEST(SyncStatus, FailureBookkeepingIsShownWithTheRetryFromNow) {
  SyncSettings settings;
  settings.state = SyncState::Enabled;
  settings.remote_url = "/srv/agents.git";
  settings.consecutive_failures = 2;
  settings.recovered_aborts = 1;
  settings.last_failure_ts = "2025-03-04T05:06:07Z";
  settings.last_failure_reason = "nonzero: rejected";
  settings.next_retry_after_ts = "2025-03-04T05:11:07Z";
  const auto now = *parse_timestamp("2025-03-04T05:07:07Z");
  EXPECT_EQ(format_sync_status(settings, now),
            "state: enabled\n"
            "remote: /srv/agents.git\n"
            "consecutive failures: 2\n"
            "last failure: nonzero: rejected at 2025-03-04T05:06:07Z\n"
            "next retry: 2025-03-04T05:11:07Z (in 4 min)\n"
            "recovered aborts: 1\n");
}

TEST(SyncStatus, AnUnreadableRetryTimeIsShownAsStored) {
  SyncSettings settings;
  settings.next_retry_after_ts = "soon";
  EXPECT_NE(
      format_sync_status(settings, std::chrono::system_clock::now()).find("next retry: soon\n"),
      std::string::npos);
}

}  // namespace
}  // namespace vesk::cli
