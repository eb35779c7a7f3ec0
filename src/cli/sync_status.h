// The plain-words form of the sync settings shown by `vesk sync status` and `vesk status`.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/sync_gate.h"
#include "vesk/sync_settings.h"

namespace vesk::cli {

// The sync state in plain words for people ("on", "off", "off (never set up)", ...); JSON
// and settings.json keep the stored word.
std::string_view sync_state_words(SyncState state);

// How hook commits (`vesk commit --hook`) sync, in words: "sync before they return (inline)"
// or "sync in the background"; JSON and settings.json keep the stored word.
std::string_view hook_commit_sync_words(HookCommitSync mode);

// The record as it may be shown: the remote URL's credentials hidden ("https://***@host/x"),
// and the stored failure reason (which may come from an older version) without credentials
// or control characters. Every command that prints or emits the record goes through this.
SyncSettings settings_for_display(const SyncSettings& settings);

// Whether the choice put off with `vesk sync remind-later` is due: the gate says it is put
// off and its time has come (or none was kept).
bool reminder_due(const SyncGate& gate, std::chrono::system_clock::time_point now);

// The reminder once it is due, naming the commands that decide, as they work in this state:
// "sync is still off: the choice you put off is due; \"vesk sync enable --remote URL\" turns
// it on, \"vesk sync disable\" keeps it off". nullopt when nothing is due.
std::optional<std::string> sync_reminder(const SyncGate& gate,
                                         std::chrono::system_clock::time_point now);

// One "name: value" line per field, each ending in "\n", of settings_for_display(settings). `now`
// places the times in words; `last_synced` is the time of the last successful push, if any.
std::string format_sync_status(const SyncSettings& settings,
                               std::chrono::system_clock::time_point now,
                               const std::optional<std::string>& last_synced = std::nullopt);

}  // namespace vesk::cli
