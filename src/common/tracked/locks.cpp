// The agent's lock as a tracked-repository step, and the clean-up of an index.lock that a
// killed git command left in a worktree's git directory.
#include "vesk/tracked/locks.h"

#include <chrono>
#include <string>
#include <system_error>

#include "base/stderr_line.h"
#include "common/git_locks.h"
#include "platform/file_info.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"

namespace vesk {

Result<AgentLock, TrackedError> lock_agent(std::string_view agent_id) {
  // Checked first: an invalid id must not reach a path.
  const auto agent = AgentId::from_text(agent_id);
  if (!agent) return make_error(TrackedError::invalid_id(std::string(agent_id)));
  auto lock = AgentLock::acquire(*agent);
  if (!lock.ok()) return make_error(TrackedError::io(lock.error()));
  if (!lock.value().has_value()) return make_error(TrackedError::agent_busy(std::string(agent_id)));
  return std::move(*lock.value());
}

void clear_stale_index_lock(const std::filesystem::path& seed, std::string_view name) {
  const std::filesystem::path lock = seed / "worktrees" / name / "index.lock";
  const auto info = platform::file_info(lock, platform::LinkMode::Follow);
  // git's lock is always a regular file; anything else by that name is not ours to delete.
  if (!info.ok() || info.value().kind != platform::FileKind::Regular) return;
  if (info.value().size != 0 || !info.value().modified) return;

  const auto now = std::chrono::system_clock::now();
  const auto modified = *info.value().modified;
  if (modified > now) return;
  if (std::chrono::duration_cast<std::chrono::seconds>(now - modified) <= STALE_GIT_LOCK_AGE)
    return;

  std::error_code ec;
  std::filesystem::remove(lock, ec);
  const std::string shown = slash_path_text(lock);
  if (ec) {
    write_stderr_line("WARNING: failed to remove stale index.lock at " + shown + ": " +
                      ec.message() + " (continuing)\n");
  } else {
    write_stderr_line("tracked: removed stale index.lock at " + shown + " (>" +
                      std::to_string(STALE_GIT_LOCK_AGE.count()) + "s old, 0 bytes)\n");
  }
}

}  // namespace vesk
