// The table of sync states and the gate's verdict made from it.
#include "common/sync/sync_states.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vesk/sync_gate.h"

namespace vesk {
namespace {

constexpr std::string_view NOW = "2025-03-04T05:00:00Z";
constexpr std::string_view LATER = "2025-03-04T05:01:00Z";

TEST(SyncStates, EveryStateReadsBackFromItsStoredWord) {
  for (const SyncState state : {SyncState::Unset, SyncState::Enabled, SyncState::Declined,
                                SyncState::RemindLater, SyncState::Failing}) {
    const SyncStateRow& row = sync_state_row(state);
    EXPECT_EQ(row.state, state);
    EXPECT_EQ(parse_sync_state(row.stored), state) << row.stored;
    EXPECT_FALSE(row.words.empty()) << row.stored;
    EXPECT_FALSE(row.held_back.empty()) << row.stored;
  }
  EXPECT_EQ(parse_sync_state("on"), std::nullopt);
  EXPECT_EQ(sync_state_row_of("remind-later")->state, SyncState::RemindLater);
  EXPECT_EQ(sync_state_row_of("Enabled"), nullptr);
}

TEST(SyncGateVerdict, EachStateAndTheWaitGiveTheirVerdict) {
  struct Case {
    SyncState state;
    std::optional<std::string> retry_after;
    bool ignore_wait;
    GateVerdict verdict;
  };
  const Case cases[] = {
      {SyncState::Unset, std::nullopt, false, GateVerdict::NotSetUp},
      {SyncState::Declined, std::nullopt, false, GateVerdict::Declined},
      {SyncState::RemindLater, std::nullopt, false, GateVerdict::PutOff},
      {SyncState::Failing, std::nullopt, false, GateVerdict::Failing},
      {SyncState::Enabled, std::nullopt, false, GateVerdict::Open},
      {SyncState::Enabled, std::string(LATER), false, GateVerdict::Waiting},
      {SyncState::Enabled, std::string(LATER), true, GateVerdict::Open},
      // A retry time that has come holds nothing back.
      {SyncState::Enabled, std::string(NOW), false, GateVerdict::Open},
      // A state that does not sync stays shut however the wait stands.
      {SyncState::Declined, std::string(LATER), true, GateVerdict::Declined},
  };
  for (const Case& c : cases) {
    SyncSettings settings;
    settings.state = c.state;
    settings.next_retry_after_ts = c.retry_after;
    const SyncGate gate = sync_gate(settings, NOW, c.ignore_wait);
    EXPECT_EQ(gate.verdict, c.verdict) << sync_state_text(c.state) << " " << c.ignore_wait;
    EXPECT_EQ(gate.state, c.state);
    EXPECT_EQ(gate.open(), c.verdict == GateVerdict::Open);
    EXPECT_EQ(gate.retry_after, c.retry_after);
  }
}

TEST(SyncGateVerdict, ItCarriesWhatItsWordsNeed) {
  SyncSettings settings;
  settings.state = SyncState::Failing;
  // Only a missing remote makes sync fail for good: a record without a reason means it.
  EXPECT_EQ(sync_gate(settings, NOW).failure_reason, "remote-404");
  settings.last_failure_reason = "nonzero: fatal: gone";
  EXPECT_EQ(sync_gate(settings, NOW).failure_reason, "nonzero: fatal: gone");

  settings = {};
  settings.state = SyncState::RemindLater;
  settings.remind_after_ts = std::string(LATER);
  settings.remote_url = "/srv/vesk.git";
  const SyncGate put_off = sync_gate(settings, NOW);
  EXPECT_EQ(put_off.remind_after, std::string(LATER));
  EXPECT_TRUE(put_off.url_stored);
  EXPECT_EQ(put_off.failure_reason, "");

  // The time a choice is due again belongs to a choice put off only.
  settings.state = SyncState::Enabled;
  EXPECT_EQ(sync_gate(settings, NOW).remind_after, std::nullopt);
}

}  // namespace
}  // namespace vesk
