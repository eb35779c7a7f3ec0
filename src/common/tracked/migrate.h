// Moving the legacy flat layout (<tracked>/<id>.md, .log, -memformat.xml) into worktrees.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "vesk/result.h"
#include "vesk/tracked/error.h"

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

// The name without the LEGACY_FILE_MAP suffix it ends with (exact, case-sensitive; no name
// ends with two of them); absent when it ends with none. The stem may be empty or not an id.
std::optional<std::string_view> legacy_stem(std::string_view file_name);

// Moves each agent's flat-layout files into its worktree, seeds its info.json and commits
// them on its branch, in ascending byte order of the ids; removes a left-over <tracked>/.git
// first. Each agent is migrated under its lock, on a seed bootstrapped (bootstrap_seed) and a
// worktree linked and wired to origin as ensure_worktree would, without migrating again.
// Every problem is reported on stderr and skipped. Returns the number of agents whose
// migration commit succeeded; Io when the tracked directory cannot be listed.
// Without flat-layout files it costs one existence check and one listing, and runs no git.
Result<std::size_t, TrackedError> migrate_flat_layout(bool recovery);

}  // namespace vesk
