// The bare seed repository every agent worktree links to.
#pragma once

#include <chrono>
#include <filesystem>

#include "vesk/result.h"
#include "vesk/tracked/error.h"

namespace vesk {

inline constexpr std::chrono::seconds TRACKED_GIT_TIMEOUT{2};
inline constexpr std::chrono::milliseconds PRUNE_TIMEOUT{500};

// Author and committer date of the seed commit, in git's own "<seconds> <offset>" form
// (2024-01-01T00:00:00Z). With the fixed identity it makes the seed commit the same object
// on every machine, so the agent branches that two machines sync share one root.
inline constexpr const char* SEED_COMMIT_DATE = "1704067200 +0000";

// Bootstraps the seed repository on first use, prunes worktrees on later use, and runs the
// flat-layout migration. Returns the seed directory.
//
// The seed is bootstrapped completely or not at all: it is built in a temporary directory
// beside <tracked>/seed ("seed.tmp.<pid>.<random>") and renamed into place only after all
// eight git commands succeeded. On failure the temporary is removed and nothing is left at
// the seed's place, so the next call bootstraps again. A seed that a cut-short bootstrap of
// an older version left behind (no branch and no linked worktree) is rebuilt the same way
// and swapped in; a seed with main, or with anything a user may have made, is kept.
// Temporaries of killed bootstraps are removed by a later call once they are older than a
// bootstrap can take.
//
// Thread and process safety: any number of threads and processes may call this at once on
// one data home. All of them succeed; the first rename wins and the others use its seed.
Result<std::filesystem::path, TrackedError> ensure_tracked_repo();

}  // namespace vesk
