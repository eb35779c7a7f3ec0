// The plain-words form of the sync settings shown by `vesk sync status`.
#pragma once

#include <chrono>
#include <string>

#include "common/veskery.h"

namespace vesk::cli {

// A wait as a short phrase: "in 45 s", "in 4 min", "in 3 h", "in 2 d" (rounded up, so a
// wait never reads as zero); "now" when nothing is left to wait.
std::string time_until_text(std::chrono::seconds wait);

// One "name: value" line per field, each ending in "\n". `now` places the retry time.
std::string format_sync_status(const SyncSettings& settings,
                               std::chrono::system_clock::time_point now);

}  // namespace vesk::cli
