// Tests of the plain-words sync status.
#include "cli/sync_status.h"

#include <gtest/gtest.h>

#include "vesk/timestamp.h"

namespace vesk::cli {
namespace {

using std::chrono::seconds;

// Pins the exact status text, including line order and the fallback words, for an empty record, a
// filled one and one with an unreadable retry time. The filled case passes a fixed current time so
// its relative times are repeatable; the other two can use the real clock because they hold no
// time that parses.
TEST(SyncStatus, DefaultSettingsReadAsNothingRecorded) {
  EXPECT_EQ(format_sync_status(SyncSettings{}, std::chrono::system_clock::now()),
            "state: off (never set up)\n"
            "remote: none\n"
            "last synced: never\n"
            "consecutive failures: 0\n"
            "last failure: none\n"
            "next retry: none\n"
            "recovered aborts: 0\n"
            "hook commits: sync before they return (inline)\n");
}

// The times sit on unit boundaries: the failure is 60 s old and reads "1 min ago", the last sync
// is 3600 s old and reads "1 h ago", and the retry is 240 s ahead and reads "in 4 min".
TEST(SyncStatus, FailureBookkeepingIsShownWithTheRetryFromNow) {
  SyncSettings settings;
  settings.state = SyncState::Enabled;
  settings.remote_url = "/srv/agents.git";
  settings.consecutive_failures = 2;
  settings.recovered_aborts = 1;
  settings.last_failure_ts = "2025-03-04T05:06:07Z";
  settings.last_failure_reason = "nonzero: rejected";
  settings.next_retry_after_ts = "2025-03-04T05:11:07Z";
  settings.hook_commits = HookCommitSync::Background;
  const auto now = *parse_timestamp("2025-03-04T05:07:07Z");
  EXPECT_EQ(format_sync_status(settings, now, "2025-03-04T04:07:07Z"),
            "state: on\n"
            "remote: /srv/agents.git\n"
            "last synced: 1 h ago\n"
            "consecutive failures: 2\n"
            "last failure: rejected, 1 min ago\n"
            "next retry: in 4 min\n"
            "recovered aborts: 1\n"
            "hook commits: sync in the background\n");
}

// "soon" fails to parse, so the stored text must come through unchanged.
TEST(SyncStatus, AnUnreadableRetryTimeIsShownAsStored) {
  SyncSettings settings;
  settings.next_retry_after_ts = "soon";
  EXPECT_NE(
      format_sync_status(settings, std::chrono::system_clock::now()).find("next retry: soon\n"),
      std::string::npos);
}

}  // namespace
}  // namespace vesk::cli
