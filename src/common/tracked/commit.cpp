// Committing files named by the caller in an agent's worktree, with the provenance trailer,
// then handing over to the post-commit sync.
#include "common/tracked/commit.h"

#include <optional>
#include <string>

#include "common/git.h"
#include "common/stamp.h"
#include "common/sync.h"
#include "common/tracked/bootstrap.h"
#include "common/tracked/worktree.h"
#include "common/veskery.h"

namespace vesk {

Result<void, TrackedError> commit_agent_payload(std::string_view agent_id,
                                                const std::vector<std::string>& files,
                                                std::string_view message) {
  auto committed = commit_in_worktree(agent_id, files, message, PAYLOAD_GIT_TIMEOUT);
  if (!committed.ok()) return committed;
  sync_after_commit(agent_branch(agent_id), agent_dir(agent_id));
  return {};
}

Result<void, TrackedError> commit_in_worktree(std::string_view agent_id,
                                              const std::vector<std::string>& files,
                                              std::string_view message,
                                              std::chrono::nanoseconds limit) {
  auto worktree = ensure_worktree(agent_id);
  if (!worktree.ok()) return make_error(std::move(worktree).error());
  return commit_files(worktree.value(), files, message, false, limit);
}

Result<void, TrackedError> commit_files(const std::filesystem::path& worktree,
                                        const std::vector<std::string>& files,
                                        std::string_view message, bool omit_project,
                                        std::chrono::nanoseconds limit) {
  const std::string worktree_text = display_path_text(worktree);

  for (const std::string& file : files) {
    // "--" keeps a file whose name begins with "-" from being read as an option.
    auto added = run_git({"-C", worktree_text, "add", "--", file}, std::nullopt, limit);
    if (!added.ok()) return make_error(tracked_error_from_git(added.error()));
  }

  // The stamp describes where the caller works, not the tracked repository.
  const std::string trailer = format_stamp(stamp_current_dir(), omit_project);
  std::string commit_message(message);
  if (!trailer.empty()) commit_message += "\n\n" + trailer;

  auto committed = run_git(
      {"-C", worktree_text, "-c", COMMIT_IDENTITY.name_override, "-c",
       COMMIT_IDENTITY.email_override, "commit", "--allow-empty-message", "-m", commit_message},
      std::nullopt, limit);
  if (!committed.ok()) return make_error(tracked_error_from_git(committed.error()));
  return {};
}

}  // namespace vesk
