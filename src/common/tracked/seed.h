// Bootstrapping the bare seed repository every agent worktree links to, without the
// flat-layout migration that ensure_tracked_repo runs after it.
#pragma once

#include <filesystem>

#include "vesk/result.h"
#include "vesk/tracked/error.h"

namespace vesk {

// Author and committer date of the seed commit, in git's own "<seconds> <offset>" form
// (2024-01-01T00:00:00Z). With the fixed identity it makes the seed commit the same object
// on every machine, so the agent branches that two machines sync share one root.
inline constexpr const char* SEED_COMMIT_DATE = "1704067200 +0000";
// The same date as an RFC 3339 time, and the seed commit's subject: a branch whose tip has
// both has no commit of its own yet.
inline constexpr const char* SEED_COMMIT_TIME = "2024-01-01T00:00:00Z";
inline constexpr const char* SEED_COMMIT_SUBJECT = "init: tracked seed";

struct Seed {
  std::filesystem::path dir;
  // A seed (finished or left unfinished) was there before this call: the migration that
  // follows then runs as an orphan recovery.
  bool existed = false;
};

// The seed directory, bootstrapped when missing or unfinished, its worktree list pruned when
// it was already in use; stale temporaries of killed bootstraps are removed first.
// Everything ensure_tracked_repo promises about the seed holds here too (all or nothing,
// safe for any number of threads and processes); it only does not migrate.
Result<Seed, TrackedError> bootstrap_seed();

}  // namespace vesk
