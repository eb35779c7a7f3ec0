// Time limits of the git commands that sync runs. Kept apart from the operations so that
// every step of a pull or push, and the tool's remote checks, can reach them.
#pragma once

#include <chrono>

namespace vesk {

// The quick git commands (remote listing and wiring, rebase abort).
inline constexpr std::chrono::seconds SYNC_QUICK_TIMEOUT{5};
// The network and rebase steps (fetch, rebase, push).
inline constexpr std::chrono::seconds SYNC_STEP_TIMEOUT{30};

}  // namespace vesk
