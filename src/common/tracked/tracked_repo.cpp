// The tracked repository's entry point: the seed, then the flat-layout migration into it.
#include "vesk/tracked/tracked_repo.h"

#include <utility>

#include "common/agent_lock_hold.h"
#include "common/tracked/migrate.h"
#include "common/tracked/seed.h"

namespace vesk {

Result<std::filesystem::path, TrackedError> ensure_tracked_repo() {
  // The seed's shared places are written here, also for a project, which has no lock of its own.
  const CommandHold running;
  auto seed = bootstrap_seed();
  if (!seed.ok()) return make_error(std::move(seed).error());
  // The migration reports its own problems and never fails the caller.
  (void)migrate_flat_layout(seed.value().existed);
  return std::move(seed).value().dir;
}

}  // namespace vesk
