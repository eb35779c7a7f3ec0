// The gate of the automatic syncs, as a verdict: whether a sync may run now and, when it may
// not, why, with what the words about it need. Commands put the verdict in words
// (src/common/sync/sync_states.h holds them, with the table this is decided from); none works
// it out again from the settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vesk/sync_settings.h"

namespace vesk {

enum class GateVerdict {
  Open,      // sync is on and no wait after a failure is pending
  NotSetUp,  // sync was never set up
  Declined,  // turned off with `vesk sync disable`
  PutOff,    // the choice was put off with `vesk sync remind-later`
  Failing,   // stopped for good: the remote repository was not found
  Waiting,   // on, but waiting after a failed sync until `retry_after`
};

struct SyncGate {
  GateVerdict verdict = GateVerdict::NotSetUp;
  SyncState state = SyncState::Unset;  // the state it was decided in
  // Failing: why sync stopped, as settings.json keeps a reason ("remote-404" for a record that
  // kept none: only a missing remote makes sync fail for good).
  std::string failure_reason;
  // The time of the next try after failures, when one is kept (Waiting: it has not come yet).
  std::optional<std::string> retry_after;
  // PutOff: when the choice put off is due again, when a time was kept.
  std::optional<std::string> remind_after;
  // A remote URL is stored, so enabling sync again needs none.
  bool url_stored = false;

  bool open() const { return verdict == GateVerdict::Open; }
  bool operator==(const SyncGate&) const = default;
};

// True when next_retry_after_ts is present and now < it, compared byte by byte (every writer
// uses the one fixed-width UTC form). Part of the gate; also what a manual sync may skip.
bool retry_pending(const SyncSettings& settings, std::string_view now);

// The verdict on `settings` at `now` (the fixed-width UTC form of timestamp.h). With
// `ignore_wait`, a pending wait after a failure does not shut the gate: what a sync the user
// asked for may skip. Reads nothing.
SyncGate sync_gate(const SyncSettings& settings, std::string_view now, bool ignore_wait = false);

// The verdict on settings.json now. Reads the settings; writes nothing, starts no process.
SyncGate sync_gate(bool ignore_wait = false);

}  // namespace vesk
