// Rendering the sync settings for people.
#include "cli/sync_status.h"

namespace vesk::cli {
namespace {

std::string count_up(long long amount, long long unit) {
  return std::to_string((amount + unit - 1) / unit);
}

std::string or_none(const std::optional<std::string>& text) { return text ? *text : "none"; }

}  // namespace

std::string time_until_text(std::chrono::seconds wait) {
  const long long s = wait.count();
  if (s <= 0) return "now";
  if (s < 60) return "in " + std::to_string(s) + " s";
  if (s < 3600) return "in " + count_up(s, 60) + " min";
  if (s < 86400) return "in " + count_up(s, 3600) + " h";
  return "in " + count_up(s, 86400) + " d";
}

std::string format_sync_status(const SyncSettings& settings,
                               std::chrono::system_clock::time_point now) {
  std::string text;
  text += "state: " + std::string(sync_state_text(settings.state)) + "\n";
  text += "remote: " + or_none(settings.remote_url) + "\n";
  text += "consecutive failures: " + std::to_string(settings.consecutive_failures) + "\n";

  text += "last failure: ";
  if (settings.last_failure_reason || settings.last_failure_ts) {
    text += settings.last_failure_reason ? *settings.last_failure_reason : "(no reason recorded)";
    if (settings.last_failure_ts) text += " at " + *settings.last_failure_ts;
  } else {
    text += "none";
  }
  text += "\n";

  text += "next retry: ";
  if (settings.next_retry_after_ts) {
    text += *settings.next_retry_after_ts;
    if (const auto when = parse_timestamp(*settings.next_retry_after_ts)) {
      const auto wait = std::chrono::ceil<std::chrono::seconds>(*when - now);
      text += " (" + time_until_text(wait) + ")";
    }
  } else {
    text += "none";
  }
  text += "\n";

  text += "recovered aborts: " + std::to_string(settings.recovered_aborts) + "\n";
  return text;
}

}  // namespace vesk::cli
