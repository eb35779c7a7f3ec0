// The tracked repository made ready for use: the bare seed repository every agent worktree
// links to, then the flat-layout migration into it.
#pragma once

#include <filesystem>

#include "vesk/result.h"
#include "vesk/tracked/error.h"
#include "vesk/tracked/git_limits.h"

namespace vesk {

// Bootstraps the seed repository on first use, prunes worktrees on later use, and then runs
// the flat-layout migration (as an orphan recovery when a seed was there before). Returns the
// seed directory. The seed commit has a fixed identity and date, so it is the same object on
// every machine and the agent branches that two machines sync share one root.
//
// The seed is bootstrapped completely or not at all: it is built in a temporary directory
// beside <tracked>/seed ("seed.tmp.<pid>.<random>") and renamed into place only after all
// nine git commands succeeded. On failure the temporary is removed and nothing is left at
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
