// What every checkout in the seed's worktrees is held to, whatever the files or the remote
// say: symbolic links arrive as plain files holding the link's text (core.symlinks=false), so
// no tree can point a path of a worktree outside it; and no attribute runs a filter, converts
// line endings, expands $Id$ or re-encodes a file (the seed's info/attributes, which outranks
// every .gitattributes). The merge attribute is left free: the pull's union merge of text
// files and an agent's own .gitattributes set it.
#pragma once

#include <filesystem>
#include <string_view>

#include "vesk/result.h"
#include "vesk/tracked/error.h"

namespace vesk {

// The seed's info/attributes, whole.
inline constexpr std::string_view PINNED_ATTRIBUTES =
    "# vesk: files are checked out as they were committed\n"
    "* -filter -text -ident -working-tree-encoding\n";

// Pins a seed being built (no worktree yet).
Result<void, TrackedError> pin_new_seed_checkouts(const std::filesystem::path& seed);

// Pins a seed made by an older version, once: sets core.symlinks=false, turns every tracked
// link that its worktrees under "agents" and "projects" hold as a link into the plain file it
// is now checked out as, then writes info/attributes, which marks the seed as done. Reads one
// file and runs no git when the seed is pinned already. Best effort: what fails is tried again
// by the next call.
void pin_seed_checkouts(const std::filesystem::path& seed);

}  // namespace vesk
