// Agent and project worktrees: created on a new branch from main on first use, reused
// afterwards, with a fallback for a branch or entry left over from an earlier worktree.
#include "vesk/tracked/worktree.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "vesk/git.h"
#include "vesk/sync.h"
#include "vesk/tracked/bootstrap.h"
#include "vesk/veskery.h"
#include "platform/file_info.h"

namespace vesk {
namespace {

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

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

TrackedError settle_add_failure(const GitError& error, const char* timeout_text) {
  switch (error.kind) {
    case GitErrorKind::Timeout:
      return TrackedError::git_failed(timeout_text);
    case GitErrorKind::WaitFailed:
      return TrackedError::io(error.system_error);
    case GitErrorKind::SpawnFailed:
      warn_git_unavailable_once();
      return TrackedError::git_unavailable();
    case GitErrorKind::NonZero:
      break;
  }
  return TrackedError::worktree_failed(error.stderr_text);
}

void prune(const std::string& seed_text) {
  (void)run_git({"-C", seed_text, "worktree", "prune"}, std::nullopt, PRUNE_TIMEOUT);
}

}  // namespace

Result<std::filesystem::path, TrackedError> ensure_kind_worktree(WorktreeKind kind,
                                                                 std::string_view name) {
  if (!is_valid_id(name)) return make_error(TrackedError::invalid_id(std::string(name)));

  auto seed = ensure_tracked_repo();
  if (!seed.ok()) return make_error(std::move(seed).error());
  const std::string seed_text = display_path_text(seed.value());

  prune(seed_text);

  const bool agent = kind == WorktreeKind::Agent;
  std::filesystem::path worktree = agent ? agent_dir(name) : project_dir(name);
  if (platform::path_exists(worktree / ".git")) {
    clear_stale_index_lock(seed.value(), name);
    return worktree;
  }

  // Relative to the seed directory, where every command runs.
  const std::string add_path =
      std::string(agent ? "../agents/" : "../projects/") + std::string(name);
  const std::string branch = agent ? agent_branch(name) : project_branch(name);

  auto added = run_git({"-C", seed_text, "worktree", "add", add_path, "-b", branch, "main"},
                       std::nullopt, TRACKED_GIT_TIMEOUT);
  if (added.ok()) return worktree;
  if (added.error().kind != GitErrorKind::NonZero ||
      !refused_as_left_over(added.error().stderr_text)) {
    return make_error(settle_add_failure(added.error(), "worktree add timed out"));
  }

  // The branch (or git's entry for the path) outlived its worktree directory: check the
  // existing branch out again instead of making a new one.
  prune(seed_text);
  auto again = run_git({"-C", seed_text, "worktree", "add", add_path, branch}, std::nullopt,
                       TRACKED_GIT_TIMEOUT);
  if (again.ok()) return worktree;
  return make_error(settle_add_failure(again.error(), "worktree add (fallback) timed out"));
}

Result<AgentLock, TrackedError> lock_agent(std::string_view agent_id) {
  // Checked first: an invalid id must not reach a path.
  if (!is_valid_id(agent_id)) return make_error(TrackedError::invalid_id(std::string(agent_id)));
  auto lock = AgentLock::acquire(agent_id);
  if (!lock.ok()) return make_error(TrackedError::io(lock.error()));
  if (!lock.value().has_value()) return make_error(TrackedError::agent_busy(std::string(agent_id)));
  return std::move(*lock.value());
}

Result<std::filesystem::path, TrackedError> ensure_worktree(std::string_view agent_id) {
  auto lock = lock_agent(agent_id);
  if (!lock.ok()) return make_error(std::move(lock).error());
  auto worktree = ensure_kind_worktree(WorktreeKind::Agent, agent_id);
  if (worktree.ok()) ensure_origin_remote(worktree.value());
  return worktree;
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
  if (std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() <= 60) return;

  std::error_code ec;
  std::filesystem::remove(lock, ec);
  const std::string shown = slash_path_text(lock);
  if (ec) {
    print_line("WARNING: failed to remove stale index.lock at " + shown + ": " + ec.message() +
               " (continuing)\n");
  } else {
    print_line("tracked: removed stale index.lock at " + shown + " (>60s old, 0 bytes)\n");
  }
}

}  // namespace vesk
