// What the last pulls of one agent left for its user to act on, kept per agent so that one
// agent's news is not overwritten by another agent's sync: a pull held back by uncommitted
// edits, and files whose conflicting changes a pull settled (this machine's version kept, or
// another machine's kept over this one's). A settled file is shown until it is committed
// again; a held-back pull until a pull of the agent goes through.
//
// Stored in "<data home>/sync-state/<id>.json", written whole (write_atomic). A missing or
// unreadable file reads as nothing to report.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/data_home.h"
#include "vesk/sync_report.h"

namespace vesk {

struct HeldBackPull {
  std::string time;  // RFC 3339, UTC
  std::vector<std::string> files;

  bool operator==(const HeldBackPull&) const = default;
};

enum class SettleSide {
  KeptHere,   // this machine's version was kept; the other machine's is in `commit`
  KeptThere,  // `machine`'s version was kept; this machine's is in `commit`
};

struct SettleNotice {
  std::string path;
  SettleSide side = SettleSide::KeptHere;
  std::string machine;  // KeptThere: the machine whose version the file holds
  std::string commit;   // the full id of the commit holding the version that lost
  std::string time;     // RFC 3339, UTC

  bool operator==(const SettleNotice&) const = default;
};

struct AgentSyncState {
  std::optional<HeldBackPull> held_back;
  std::vector<SettleNotice> settles;  // at most one per path, the newest

  bool empty() const { return !held_back && settles.empty(); }
  bool operator==(const AgentSyncState&) const = default;
};

AgentSyncState load_agent_sync_state(const HomeLayout& home, std::string_view agent_id);

// Folds a pull's outcome into the agent's state: a held-back pull is recorded, any pull that
// went through clears it, and its settled and replaced files are added. Never fails its
// caller: a state that cannot be written loses the news (the sync log still has it).
void record_agent_pull(std::string_view agent_id, const PullReport& report);

// Drops the settle notices of files the agent has just committed.
void forget_settles(std::string_view agent_id, const std::vector<std::string>& committed_files);

}  // namespace vesk
