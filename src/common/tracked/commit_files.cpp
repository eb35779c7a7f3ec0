// The git commands of a payload commit: add each file, then commit with the fixed identity and
// the provenance trailer.
#include "vesk/tracked/commit_files.h"

#include <optional>
#include <string>

#include "common/git_locks.h"
#include "vesk/git.h"
#include "vesk/stamp.h"
#include "vesk/veskery.h"

namespace vesk {
namespace {

// Runs one payload git command; when it is killed at its limit, the lock files it left
// behind in the worktree's git directories are removed, so the next command works at once.
Result<std::string, GitError> run_payload_git(const std::filesystem::path& worktree,
                                              const GitArgs& args, std::chrono::nanoseconds limit) {
  const auto started = std::chrono::system_clock::now();
  auto result = run_git(args, std::nullopt, limit);
  if (!result.ok() && result.error().kind == GitErrorKind::Timeout) {
    remove_git_locks_created_since(worktree, started);
  }
  return result;
}

}  // namespace

Result<void, TrackedError> commit_files(const std::filesystem::path& worktree,
                                        const std::vector<std::string>& files,
                                        std::string_view message, bool omit_project,
                                        std::chrono::nanoseconds limit) {
  const std::string worktree_text = display_path_text(worktree);

  for (const std::string& file : files) {
    // "--" keeps a file whose name begins with "-" from being read as an option.
    auto added = run_payload_git(worktree, {"-C", worktree_text, "add", "--", file}, limit);
    if (!added.ok()) return make_error(tracked_error_from_git(added.error()));
  }

  // The stamp describes where the caller works, not the tracked repository.
  const std::string trailer = format_stamp(stamp_current_dir(), omit_project);
  std::string commit_message(message);
  if (!trailer.empty()) commit_message += "\n\n" + trailer;

  auto committed =
      run_payload_git(worktree,
                      git_args_with_identity(
                          worktree_text, {"commit", "--allow-empty-message", "-m", commit_message}),
                      limit);
  if (!committed.ok()) return make_error(tracked_error_from_git(committed.error()));
  return {};
}

}  // namespace vesk
