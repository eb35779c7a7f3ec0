// Every sync state's forms, one row each: the word settings.json keeps, the gate's verdict and
// the words, sentence and hint the commands print. A new state is one row here.
#pragma once

#include <string_view>

#include "vesk/sync_gate.h"
#include "vesk/sync_settings.h"

namespace vesk {

// The texts hold places the commands fill (base/text.h `filled`): {enable} the command that
// turns sync on (ENABLE_SYNC_COMMAND), {failure} why sync failed, {until} when the wait
// ends, {due} when a choice put off is due, {failed} what failed and when.
struct SyncStateRow {
  SyncState state;
  std::string_view stored;  // settings.json and every JSON output: "remind-later"
  GateVerdict gate;         // the gate in this state, before any wait after a failure
  std::string_view words;   // `vesk sync status`: "off for now (the choice is put off)"
  // Why the gate holds a sync back in this state (Enabled: the wait after a failure).
  std::string_view held_back;
  // `vesk status`'s sentence; empty for Enabled, which words its failures and last push.
  std::string_view sentence;
  // What `vesk doctor` advises; empty when the state needs nothing done.
  std::string_view hint;
};

// The row of `state`; Unset's for a value outside the enum.
const SyncStateRow& sync_state_row(SyncState state);

// The row whose stored word is `stored`; nullptr for none.
const SyncStateRow* sync_state_row_of(std::string_view stored);

}  // namespace vesk
