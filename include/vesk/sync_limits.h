// Time limits of the git commands that sync runs. Kept apart from the operations so that
// every step of a pull or push, and the tool's remote checks, can reach them.
#pragma once

#include <chrono>
#include <cstddef>

namespace vesk {

// The quick git commands (remote listing and wiring, rebase abort).
inline constexpr std::chrono::seconds SYNC_QUICK_TIMEOUT{5};
// The network and rebase steps (fetch, rebase, push).
inline constexpr std::chrono::seconds SYNC_STEP_TIMEOUT{30};
// What a fetch or push of many agents' branches at once may take beyond SYNC_STEP_TIMEOUT, per
// branch: one limit for the whole step, so a remote that does not answer costs it once.
inline constexpr std::chrono::milliseconds SYNC_BATCH_PER_BRANCH{250};

// The limit of one fetch or push of `branches` branches.
constexpr std::chrono::milliseconds sync_batch_limit(std::size_t branches) {
  return SYNC_STEP_TIMEOUT + SYNC_BATCH_PER_BRANCH * static_cast<long long>(branches);
}

}  // namespace vesk
