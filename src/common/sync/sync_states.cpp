// The table of sync states, and what reads it: the stored words of sync_settings.h and the
// gate's verdict (sync_gate.h).
#include "common/sync/sync_states.h"

#include <algorithm>
#include <array>

#include "common/sync/sync_failure.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

// Unset has to stay the first row, because sync_state_row falls back on front(). The array size
// must grow with each added row, or the table does not compile. Stored words must differ from one
// another, since a lookup by word stops at the first match.
constexpr std::array<SyncStateRow, 5> SYNC_STATE_ROWS{{
    {SyncState::Unset, "unset", GateVerdict::NotSetUp, "off (never set up)",
     "sync is off (not set up; turn it on with \"{enable}\")",
     "Sync is off; it has not been set up ({enable}).", ""},
    {SyncState::Enabled, "enabled", GateVerdict::Open, "on",
     "waiting after a failed sync until {until}", "",
     "fix the cause, then \"vesk sync now\" tries at once"},
    {SyncState::Declined, "declined", GateVerdict::Declined, "off",
     "sync is off (turned off with \"vesk sync disable\")", "Sync is off.", ""},
    {SyncState::RemindLater, "remind-later", GateVerdict::PutOff,
     "off for now (the choice is put off)",
     "sync is off (the choice was put off with \"vesk sync remind-later\")",
     "Sync is off for now; the choice is put off, due again {due} ({enable} turns it on).", ""},
    {SyncState::Failing, "failing", GateVerdict::Failing,
     "stopped (the remote repository was not found)",
     "sync is failing: {failure}; fix the remote, then run \"{enable}\" again",
     "Sync stopped: {failed}; turn it back on with {enable}.",
     "check the remote URL, then run \"{enable}\""},
}};

}  // namespace

// The reference points into the constant table, so callers may keep it for the life of the
// program.
const SyncStateRow& sync_state_row(SyncState state) {
  const auto row = std::find_if(SYNC_STATE_ROWS.begin(), SYNC_STATE_ROWS.end(),
                                [state](const SyncStateRow& r) { return r.state == state; });
  return row == SYNC_STATE_ROWS.end() ? SYNC_STATE_ROWS.front() : *row;
}

// The match is exact and case-sensitive: "enabled" finds its row, "Enabled" gives nullptr.
const SyncStateRow* sync_state_row_of(std::string_view stored) {
  const auto row = std::find_if(SYNC_STATE_ROWS.begin(), SYNC_STATE_ROWS.end(),
                                [stored](const SyncStateRow& r) { return r.stored == stored; });
  return row == SYNC_STATE_ROWS.end() ? nullptr : &*row;
}

std::string_view sync_state_text(SyncState state) { return sync_state_row(state).stored; }

// An unknown word such as "on" gives nullopt rather than Unset, so the caller can tell it from a
// stored "unset".
std::optional<SyncState> parse_sync_state(std::string_view text) {
  const SyncStateRow* row = sync_state_row_of(text);
  if (row == nullptr) return std::nullopt;
  return row->state;
}

// The comparison is strict: with a retry time of 05:01:00, 05:00:00 is still pending and 05:01:00
// itself is not. No retry time means no wait.
bool retry_pending(const SyncSettings& settings, std::string_view now) {
  // Every writer uses the one fixed-width UTC form, so text order is time order.
  return settings.next_retry_after_ts.has_value() &&
         now < std::string_view(*settings.next_retry_after_ts);
}

SyncGate sync_gate(const SyncSettings& settings, std::string_view now, bool ignore_wait) {
  SyncGate gate;
  gate.verdict = sync_state_row(settings.state).gate;
  gate.state = settings.state;
  // Copied whatever the verdict, so a gate opened by ignore_wait still carries the retry time.
  gate.retry_after = settings.next_retry_after_ts;
  gate.url_stored = settings.remote_url.has_value();
  if (gate.verdict == GateVerdict::PutOff) gate.remind_after = settings.remind_after_ts;
  if (gate.verdict == GateVerdict::Failing) {
    gate.failure_reason = settings.last_failure_reason.value_or(
        stored_reason(SyncFailure{SyncFailureKind::RemoteMissing, ""}));
  }
  // Only an Open verdict can turn into Waiting. A declined state with a future retry time
  // therefore stays Declined, and ignore_wait lifts the wait but never opens a state that is shut.
  if (gate.verdict == GateVerdict::Open && !ignore_wait && retry_pending(settings, now)) {
    gate.verdict = GateVerdict::Waiting;
  }
  return gate;
}

// Loads the settings and reads the clock on each call, then leaves the decision to the overload
// above.
SyncGate sync_gate(bool ignore_wait) {
  return sync_gate(load_sync_settings(), now_timestamp(), ignore_wait);
}

}  // namespace vesk
