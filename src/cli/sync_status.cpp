// Rendering the sync settings for people.
#include "cli/sync_status.h"

#include "base/shown_text.h"
#include "base/text.h"
#include "cli/time_words.h"
#include "common/sync/sync_failure.h"
#include "common/sync/sync_states.h"
#include "vesk/timestamp.h"

namespace vesk::cli {
namespace {

// Turns a sync settings record and a sync gate into text for people. The status text is built line
// by line from a display copy made by settings_for_display, with states, modes and times put into
// words by small helpers. The reminder path is separate: sync_reminder asks reminder_due first and
// yields text only when the put-off choice has come due. Nothing here changes the stored record,
// and the current time is passed in by the caller.
std::string or_none(const std::optional<std::string>& text) { return text ? *text : "none"; }

}  // namespace

std::string_view sync_state_words(SyncState state) { return sync_state_row(state).words; }

std::string_view hook_commit_sync_words(HookCommitSync mode) {
  switch (mode) {
    case HookCommitSync::Inline:
      return "sync before they return (inline)";
    case HookCommitSync::Background:
      return "sync in the background";
  }
  // Reached only by a value outside the listed modes, such as one cast from an integer.
  return "unknown";
}

SyncSettings settings_for_display(const SyncSettings& settings) {
  SyncSettings shown = settings;
  // Only the copy is rewritten, so the caller's record keeps its full URL and reason; an absent
  // field stays absent.
  if (shown.remote_url) shown.remote_url = shown_text(*shown.remote_url);
  if (shown.last_failure_reason) {
    shown.last_failure_reason = shown_text(*shown.last_failure_reason, LineBreaks::Keep);
  }
  return shown;
}

bool reminder_due(const SyncGate& gate, std::chrono::system_clock::time_point now) {
  if (gate.verdict != GateVerdict::PutOff) return false;
  if (!gate.remind_after) return true;
  const auto when = parse_timestamp(*gate.remind_after);
  // A time that cannot be parsed counts as due, so a damaged value brings the reminder up instead
  // of silencing it for good. The exact moment also counts as due.
  return !when || *when <= now;
}

std::optional<std::string> sync_reminder(const SyncGate& gate,
                                         std::chrono::system_clock::time_point now) {
  if (!reminder_due(gate, now)) return std::nullopt;
  return "sync is still off: the choice you put off is due; " +
         double_quoted(enable_sync_command(gate.url_stored)) +
         " turns it on, \"vesk sync disable\" keeps it off";
}

std::string format_sync_status(const SyncSettings& stored,
                               std::chrono::system_clock::time_point now,
                               const std::optional<std::string>& last_synced) {
  // Read the record's fields from this copy below, not from stored, or the raw URL and reason
  // would be printed.
  const SyncSettings settings = settings_for_display(stored);
  std::string text;
  text += "state: " + std::string(sync_state_words(settings.state)) + "\n";
  text += "remote: " + or_none(settings.remote_url) + "\n";
  text += "last synced: " + (last_synced ? time_ago_text(*last_synced, now) : "never") + "\n";
  text += "consecutive failures: " + std::to_string(settings.consecutive_failures) + "\n";

  text += "last failure: ";
  // Either field alone is enough: a time without a reason gives "(no reason recorded), 1 min ago",
  // and a reason without a time simply ends after its words.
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
      // Rounding up keeps a wait of 0.4 s at "in 1 s"; "now" appears only once the retry time is
      // reached.
      text += time_until_text(std::chrono::ceil<std::chrono::seconds>(*when - now));
    } else {
      text += *settings.next_retry_after_ts;
    }
  } else {
    text += "none";
  }
  text += "\n";

  text += "recovered aborts: " + std::to_string(settings.recovered_aborts) + "\n";
  text += "hook commits: " + std::string(hook_commit_sync_words(settings.hook_commits)) + "\n";
  return text;
}

}  // namespace vesk::cli
