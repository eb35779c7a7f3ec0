// Pulling an agent branch from origin and pushing it back, and the failure bookkeeping that
// follows a rebase or a push: counter, reason, back-off retry time, and the switch to
// "failing" when the remote repository does not exist.
#include <limits>
#include <optional>

#include "vesk/sync.h"
#include "common/sync/sync_log.h"
#include "base/text.h"

namespace vesk {
namespace {

// A background sync must fail fast on missing credentials, not wait on a terminal prompt
// until its time limit kills it.
const EnvOverrides& network_env() {
  static const EnvOverrides env{{"GIT_TERMINAL_PROMPT", "0"}};
  return env;
}

GitOutcome outcome_of(Result<std::string, GitError> run) {
  if (run.ok()) return {};
  return make_error(std::move(run).error());
}

}  // namespace

GitOutcome sync_pull(std::string_view branch, const std::filesystem::path& worktree) {
  (void)recover_interrupted_rebase(worktree);

  const std::string dir = display_path_text(worktree);
  const std::string name(branch);
  // Uncommitted work steps aside for the rebase and comes back after it, whatever happens.
  const std::optional<std::string> stashed = stash_uncommitted(worktree);
  const auto put_back_uncommitted = [&] {
    // Applying onto a worktree still mid-rebase would mix the two; the entry then waits in
    // the stash list instead.
    if (stashed && !rebase_in_progress(worktree)) (void)reapply_stash(worktree, *stashed);
  };

  // A failed fetch (also the first sync, before the remote has the branch) is not recorded.
  auto fetched =
      run_git({"-C", dir, "fetch", "origin", name}, std::nullopt, SYNC_STEP_TIMEOUT, network_env());
  if (!fetched.ok()) {
    put_back_uncommitted();
    GitOutcome failed = make_error(std::move(fetched).error());
    log_sync_step(branch, SyncStep::Pull, failed);
    return failed;
  }

  // "-X theirs" settles conflicting hunks in favour of the local commits being replayed.
  GitOutcome rebased = outcome_of(
      run_git(git_args_with_identity(dir, {"rebase", "-X", "theirs", "origin/" + name}),
              std::nullopt, SYNC_STEP_TIMEOUT));
  // A rebase the strategy could not finish is undone at once: a branch left mid-rebase would
  // take later commits onto a detached head.
  if (!rebased.ok()) abort_rebase(worktree);
  record_sync_outcome(rebased);
  log_sync_step(branch, SyncStep::Pull, rebased);
  put_back_uncommitted();
  return rebased;
}

GitOutcome sync_push(std::string_view branch, const std::filesystem::path& worktree) {
  GitOutcome pushed =
      outcome_of(run_git({"-C", display_path_text(worktree), "push", "origin", std::string(branch)},
                         std::nullopt, SYNC_STEP_TIMEOUT, network_env()));
  record_sync_outcome(pushed);
  log_sync_step(branch, SyncStep::Push, pushed);
  return pushed;
}

void record_sync_outcome(const GitOutcome& outcome) {
  const std::string now = now_timestamp();
  (void)update_sync_settings([&](SyncSettings& settings) {
    if (outcome.ok()) {
      settings.consecutive_failures = 0;
      settings.last_failure_ts.reset();
      settings.last_failure_reason.reset();
      settings.next_retry_after_ts.reset();
    } else if (const GitError& error = outcome.error();
               error.kind == GitErrorKind::NonZero && is_remote_missing(error.stderr_text)) {
      // No point retrying a remote that does not exist: sync stays off until re-enabled.
      settings.state = SyncState::Failing;
      settings.last_failure_reason = "remote-404";
      settings.last_failure_ts = now;
    } else {
      if (settings.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) {
        ++settings.consecutive_failures;
      }
      settings.last_failure_ts = now;
      settings.last_failure_reason = failure_reason(error);
      const std::chrono::seconds delay = retry_delay(settings.consecutive_failures - 1);
      settings.next_retry_after_ts = timestamp_plus(now, delay.count());
    }
  });
}

namespace {

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "404" as a number of its own: an HTTP status, not part of a path, an object id or a port.
bool holds_standalone_404(std::string_view text) {
  for (std::size_t at = text.find("404"); at != std::string_view::npos;
       at = text.find("404", at + 1)) {
    const bool starts_word = at == 0 || !is_ascii_alnum(text[at - 1]);
    const bool ends_word = at + 3 == text.size() || !is_ascii_alnum(text[at + 3]);
    if (starts_word && ends_word) return true;
  }
  return false;
}

}  // namespace

bool is_remote_missing(std::string_view text) {
  return holds_standalone_404(text) ||
         text.find("Repository not found") != std::string_view::npos ||
         text.find("remote: Repository") != std::string_view::npos;
}

std::string failure_reason(const GitError& error) {
  switch (error.kind) {
    case GitErrorKind::SpawnFailed:
      return "spawn-failed";
    case GitErrorKind::Timeout:
      return "timeout";
    case GitErrorKind::NonZero:
      if (is_remote_missing(error.stderr_text)) return "remote-404";
      return "nonzero: " + trim_white_space(error.stderr_text);
    case GitErrorKind::WaitFailed:
      return "io: " + error.system_message();
  }
  return "io: " + error.system_message();
}

std::chrono::seconds retry_delay(std::uint32_t n) {
  using std::chrono::seconds;
  switch (n) {
    case 0:
      return seconds{60};
    case 1:
      return seconds{300};
    case 2:
      return seconds{900};
    case 3:
      return seconds{3600};
    case 4:
      return seconds{21600};
    default:
      return seconds{86400};
  }
}

std::string timestamp_plus(std::string_view timestamp, std::int64_t seconds) {
  const auto parsed = parse_timestamp(timestamp);
  if (!parsed) return std::string(timestamp);

  // The clock counts in a fine unit; a sum it cannot hold leaves the text as it was.
  using Duration = std::chrono::system_clock::duration;
  using Rep = Duration::rep;
  constexpr Rep per_second = std::chrono::duration_cast<Duration>(std::chrono::seconds{1}).count();
  constexpr Rep max_rep = std::numeric_limits<Rep>::max();
  if (seconds > max_rep / per_second || seconds < -(max_rep / per_second)) {
    return std::string(timestamp);
  }
  const Rep base = parsed->time_since_epoch().count();
  const Rep delta = static_cast<Rep>(seconds) * per_second;
  if ((delta > 0 && base > max_rep - delta) ||
      (delta < 0 && base < std::numeric_limits<Rep>::min() - delta)) {
    return std::string(timestamp);
  }
  return format_timestamp(std::chrono::system_clock::time_point{Duration{base + delta}});
}

}  // namespace vesk
