// The words the sync commands use: durations, recorded failure reasons, git's error lines.
#include "cli/agent_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(AgentSyncWords, RecordedReasonsReadWithoutInternalPrefixes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"remote-404", "the remote repository was not found"},
      {"timeout", "git took too long and was stopped"},
      {"spawn-failed", "git could not be started"},
      {"io: Broken pipe", "Broken pipe"},
      {"nonzero: To /r.git\n ! [rejected]        a-b -> a-b (fetch first)\nerror: failed",
       "! [rejected] a-b -> a-b (fetch first)"},
      {"nonzero: fatal: '/x' does not appear to be a git repository\nfatal: Could not read",
       "fatal: '/x' does not appear to be a git repository"},
  };
  for (const auto& [reason, words] : cases) EXPECT_EQ(failure_reason_words(reason), words);
}

TEST(AgentSyncWords, GitErrorLineSkipsHeadersAndHints) {
  EXPECT_EQ(git_error_line(GitError::non_zero("hint: x\nerror: could not apply 1a2b... mine\n")),
            "error: could not apply 1a2b... mine");
  EXPECT_EQ(git_error_line(GitError::non_zero("To /r\nhint: only advice\n")), "To /r");
  EXPECT_EQ(git_error_line(GitError::non_zero("  \n")), "git failed without saying why");
  EXPECT_EQ(git_error_line(GitError::timeout()), "git took too long and was stopped");
  EXPECT_EQ(git_error_line(GitError::spawn_failed()), "git could not be started");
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
