// Rendering the sync settings for people.
#include "cli/sync_status.h"

#include "base/shown_text.h"
#include "common/sync/sync_failure.h"
#include "vesk/timestamp.h"

namespace vesk::cli {
namespace {

long long count_up(long long amount, long long unit) { return (amount + unit - 1) / unit; }

std::string or_none(const std::optional<std::string>& text) { return text ? *text : "none"; }

}  // namespace

std::string_view sync_state_words(SyncState state) {
  switch (state) {
    case SyncState::Unset:
      return "off (never set up)";
    case SyncState::Enabled:
      return "on";
    case SyncState::Declined:
      return "off";
    case SyncState::RemindLater:
      return "off for now (the choice is put off)";
    case SyncState::Failing:
      return "stopped (the remote repository was not found)";
  }
  return "unknown";
}

std::string time_until_text(std::chrono::seconds wait) {
  const long long s = wait.count();
  if (s <= 0) return "now";
  if (s < 60) return "in " + std::to_string(s) + " s";
  // The unit is chosen after rounding up, so that a wait a second short of a day reads as
  // "in 1 d" like the day itself, never as "in 24 h".
  if (count_up(s, 60) < 60) return "in " + std::to_string(count_up(s, 60)) + " min";
  if (count_up(s, 3600) < 24) return "in " + std::to_string(count_up(s, 3600)) + " h";
  return "in " + std::to_string(count_up(s, 86400)) + " d";
}

std::string time_ago_text(std::chrono::seconds elapsed) {
  const long long s = elapsed.count();
  if (s <= 0) return "just now";
  if (s < 60) return std::to_string(s) + " s ago";
  if (s < 3600) return std::to_string(s / 60) + " min ago";
  if (s < 86400) return std::to_string(s / 3600) + " h ago";
  return std::to_string(s / 86400) + " d ago";
}

std::string time_ago_text(std::string_view timestamp, std::chrono::system_clock::time_point now) {
  const auto when = parse_timestamp(timestamp);
  if (!when) return std::string(timestamp);
  return time_ago_text(std::chrono::floor<std::chrono::seconds>(now - *when));
}

SyncSettings settings_for_display(const SyncSettings& settings) {
  SyncSettings shown = settings;
  if (shown.remote_url) shown.remote_url = shown_text(*shown.remote_url);
  if (shown.last_failure_reason) {
    shown.last_failure_reason = shown_text(*shown.last_failure_reason, LineBreaks::Keep);
  }
  return shown;
}

std::string format_sync_status(const SyncSettings& stored,
                               std::chrono::system_clock::time_point now,
                               const std::optional<std::string>& last_synced) {
  const SyncSettings settings = settings_for_display(stored);
  std::string text;
  text += "state: " + std::string(sync_state_words(settings.state)) + "\n";
  text += "remote: " + or_none(settings.remote_url) + "\n";
  text += "last synced: " + (last_synced ? time_ago_text(*last_synced, now) : "never") + "\n";
  text += "consecutive failures: " + std::to_string(settings.consecutive_failures) + "\n";

  text += "last failure: ";
  if (settings.last_failure_reason || settings.last_failure_ts) {
    text += settings.last_failure_reason
                ? failure_summary_words(parse_failure_reason(*settings.last_failure_reason))
                : "(no reason recorded)";
    if (settings.last_failure_ts) text += ", " + time_ago_text(*settings.last_failure_ts, now);
  } else {
    text += "none";
  }
  text += "\n";

  text += "next retry: ";
  if (settings.next_retry_after_ts) {
    if (const auto when = parse_timestamp(*settings.next_retry_after_ts)) {
      text += time_until_text(std::chrono::ceil<std::chrono::seconds>(*when - now));
    } else {
      text += *settings.next_retry_after_ts;
    }
  } else {
    text += "none";
  }
  text += "\n";

  text += "recovered aborts: " + std::to_string(settings.recovered_aborts) + "\n";
  return text;
}

}  // namespace vesk::cli
