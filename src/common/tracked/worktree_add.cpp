// Linking agent and project worktrees to the seed: created on a new branch from main on first
// use, reused afterwards, with a fallback for a branch or entry left over from an earlier
// worktree.
#include "common/tracked/worktree_add.h"

#include <optional>
#include <string>

#include "common/case_twin.h"
#include "common/worktree_add_lock.h"
#include "common/worktree_link.h"
#include "platform/file_info.h"
#include "vesk/data_home.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/tracked/git_limits.h"
#include "vesk/tracked/locks.h"

namespace vesk {
namespace {

// Lower-cases text for matching against an ASCII needle. Besides A-Z, only two characters
// lower-case to something holding ASCII letters: U+212A KELVIN SIGN ("k") and U+0130
// ("i" + U+0307). Every other non-ASCII character lower-cases to non-ASCII bytes, which can
// never match an ASCII needle, so leaving them as they are gives the same contains-result
// as full Unicode lower-casing.
std::string lower_for_ascii_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (text.substr(i, 3) == "\u212A") {
      out += 'k';
      i += 2;
    } else if (text.substr(i, 2) == "\u0130") {
      out += "i\u0307";
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}

bool refused_as_left_over(std::string_view stderr_text) {
  const std::string lowered = lower_for_ascii_match(stderr_text);
  return lowered.find("already exists") != std::string::npos ||
         lowered.find("already used by worktree") != std::string::npos;
}

// As tracked_error_from_git, but a refusal is WorktreeFailed and a time-out names the step.
TrackedError settle_add_failure(const GitError& error, const char* timeout_text) {
  switch (error.kind) {
    case GitErrorKind::Timeout:
      return TrackedError::git_failed(timeout_text);
    case GitErrorKind::NonZero:
      return TrackedError::worktree_failed(error.stderr_text);
    case GitErrorKind::SpawnFailed:
    case GitErrorKind::WaitFailed:
      break;
  }
  return tracked_error_from_git(error);
}

void prune(const std::filesystem::path& seed) {
  (void)run_git(seed, {"worktree", "prune"}, {.limit = PRUNE_TIMEOUT});
}

}  // namespace

WorktreePlace agent_worktree_place(std::string_view id) {
  return WorktreePlace{std::string(id), agent_dir(id), "../agents/" + std::string(id),
                       agent_branch(id)};
}

WorktreePlace project_worktree_place(std::string_view name) {
  return WorktreePlace{std::string(name), project_dir(name), "../projects/" + std::string(name),
                       project_branch(name)};
}

Result<std::filesystem::path, TrackedError> link_worktree(const std::filesystem::path& seed,
                                                          const WorktreePlace& place) {
  // Where case is not told apart, the name opens the worktree of another, whose branch and
  // files it would take over.
  if (auto twin = case_twin(place.dir.parent_path(), place.name)) {
    return make_error(TrackedError::case_twin(place.name, std::move(*twin)));
  }
  const auto reuse = [&]() -> Result<std::filesystem::path, TrackedError> {
    // A link it could not mend says why here.
    if (auto repaired = repair_worktree_link(seed, place.dir, place.name); !repaired.ok()) {
      return make_error(TrackedError::worktree_failed(std::move(repaired).error()));
    }
    clear_stale_index_lock(seed, place.name);
    return place.dir;
  };

  if (platform::path_exists(place.dir / ".git")) return reuse();
  const auto add_lock = hold_worktree_add_lock(seed.parent_path());
  // Another command for the same project may have added it while this one waited.
  if (platform::path_exists(place.dir / ".git")) return reuse();
  // Before git's worktree list changes: every link mended (a home that was moved), so the
  // prune drops only entries whose worktree is really gone.
  mend_links_then_prune(seed);

  auto added = run_git(seed, {"worktree", "add", place.add_path, "-b", place.branch, "main"},
                       {.limit = TRACKED_GIT_TIMEOUT});
  if (added.ok()) return place.dir;
  if (added.error().kind != GitErrorKind::NonZero ||
      !refused_as_left_over(added.error().stderr_text)) {
    return make_error(settle_add_failure(added.error(), "worktree add timed out"));
  }

  // The branch (or git's entry for the path) outlived its worktree directory: check the
  // existing branch out again instead of making a new one.
  prune(seed);
  auto again = run_git(seed, {"worktree", "add", place.add_path, place.branch},
                       {.limit = TRACKED_GIT_TIMEOUT});
  if (again.ok()) return place.dir;
  return make_error(settle_add_failure(again.error(), "worktree add (fallback) timed out"));
}

}  // namespace vesk
