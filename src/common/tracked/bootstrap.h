// The bare seed repository every agent worktree links to.
#pragma once

#include <chrono>
#include <filesystem>

#include "common/result.h"
#include "common/tracked/error.h"

namespace vesk {

inline constexpr std::chrono::seconds TRACKED_GIT_TIMEOUT{2};
inline constexpr std::chrono::milliseconds PRUNE_TIMEOUT{500};

struct CommitIdentity {
  const char* name_override;   // "user.name=zem-bootstrap"
  const char* email_override;  // "user.email=<fixed local address>"
  const char* name;            // "zem-bootstrap"
  const char* email;           // the fixed local address
};
extern const CommitIdentity COMMIT_IDENTITY;

// Author and committer date of the seed commit, in git's own "<seconds> <offset>" form
// (2024-01-01T00:00:00Z). With the fixed identity it makes the seed commit the same object
// on every machine, so the agent branches that two machines sync share one root.
inline constexpr const char* SEED_COMMIT_DATE = "1704067200 +0000";

// Bootstraps the seed repository on first use, prunes worktrees on later use, and runs the
// flat-layout migration. Returns the seed directory.
Result<std::filesystem::path, TrackedError> ensure_tracked_repo();

}  // namespace vesk
