// The words the sync commands use: durations, retry times and why a sync is held back.
#include "cli/agent_sync.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/timestamp.h"

namespace vesk::cli {
namespace {

// The gate's verdict on `settings` at `now`, in words.
std::optional<std::string> words_at(const SyncSettings& settings, bool ignore_wait,
                                    std::chrono::system_clock::time_point now,
                                    std::string_view sync_anyway = {}) {
  // The gate gets `now` as text and the wording gets it as a time point; both must be the same
  // moment, or the verdict and the "in 1 min" could disagree.
  return held_back_words(sync_gate(settings, format_timestamp(now), ignore_wait), now, sync_anyway);
}

TEST(AgentSyncWords, ASyncIsBlockedOnlyWhenNotEnabledOrWaiting) {
  const auto now = *parse_timestamp("2025-03-04T05:00:00Z");
  // One settings object is changed step by step, so each check builds on the fields set before it.
  SyncSettings settings;
  // Ignoring the wait does not open a gate that was never set up, nor one that is failing, as the
  // next check shows.
  EXPECT_NE(words_at(settings, true, now)->find("not set up"), std::string::npos);
  settings.state = SyncState::Failing;
  settings.last_failure_reason = "remote-404";
  EXPECT_NE(words_at(settings, true, now)->find("not found"), std::string::npos);
  settings.state = SyncState::Enabled;
  // The failure reason set above is still there, but with the state Enabled and no retry time it
  // holds nothing back.
  EXPECT_FALSE(words_at(settings, false, now));
  // One minute after `now`, hence "in 1 min" below.
  settings.next_retry_after_ts = "2025-03-04T05:01:00Z";
  EXPECT_EQ(*words_at(settings, false, now),
            "waiting after a failed sync until 2025-03-04 05:01 UTC (in 1 min)");
  EXPECT_EQ(*words_at(settings, false, now, "use --now to pull anyway"),
            "waiting after a failed sync until 2025-03-04 05:01 UTC (in 1 min); use --now to "
            "pull anyway");
  // With the same settings, ignoring the wait is enough to open the gate.
  EXPECT_FALSE(words_at(settings, true, now));
}

// Every state that holds a sync back, in the words each command prints.
TEST(AgentSyncWords, EveryStateThatHoldsASyncBackIsWordedFromItsRow) {
  const auto now = *parse_timestamp("2025-03-04T05:00:00Z");
  struct Case {
    SyncState state;
    std::optional<std::string> reason;
    std::string words;
  };
  // Enabled has no row, as it holds a sync back only through a retry time. The Failing row stores
  // no reason and still expects the words for a repository not found.
  const Case cases[] = {
      {SyncState::Unset, std::nullopt,
       "sync is off (not set up; turn it on with \"vesk sync enable --remote URL\")"},
      {SyncState::Declined, std::nullopt, "sync is off (turned off with \"vesk sync disable\")"},
      {SyncState::RemindLater, std::nullopt,
       "sync is off (the choice was put off with \"vesk sync remind-later\")"},
      {SyncState::Failing, std::nullopt,
       "sync is failing: the remote repository was not found; fix the remote, then run \"vesk "
       "sync enable --remote URL\" again"},
  };
  for (const Case& c : cases) {
    // Fresh settings for each row, so no reason or retry time carries over.
    SyncSettings settings;
    settings.state = c.state;
    settings.last_failure_reason = c.reason;
    const auto words = words_at(settings, false, now);
    // Stops the test before the dereference below if the gate turns out open, and names the state.
    ASSERT_TRUE(words) << sync_state_text(c.state);
    EXPECT_EQ(*words, c.words);
  }
}

}  // namespace
}  // namespace vesk::cli
