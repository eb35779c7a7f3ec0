// Moving the legacy flat layout (<tracked>/<id>.md, .log, -memformat.xml) into worktrees.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "common/result.h"
#include "common/tracked/error.h"

namespace vesk {

struct LegacyFileMapping {
  std::string_view suffix;         // appended to the id in the tracked directory
  std::string_view worktree_name;  // the file's name in the agent's worktree
};

inline constexpr std::array<LegacyFileMapping, 3> LEGACY_FILE_MAP{{
    {".log", "daemon.log"},
    {".md", "live_context.md"},
    {"-memformat.xml", "memformat.xml"},
}};

inline constexpr std::array<std::string_view, 3> EXCLUDED_STEMS{"seed", "agents", "projects"};

// Returns the number of agents whose migration commit succeeded; Io when the tracked
// directory cannot be listed. Does nothing when already running on this thread.
Result<std::size_t, TrackedError> migrate_flat_layout(bool recovery);

}  // namespace vesk
