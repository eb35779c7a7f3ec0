// Pulling an agent branch from origin and pushing it back, and the failure bookkeeping that
// follows a rebase or a push: counter, reason, back-off retry time, and the switch to
// "failing" when the remote repository does not exist.
#include <limits>
#include <optional>

#include "common/sync.h"
#include "common/text.h"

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
  // The stash entry is never re-applied here; it only clears the way for the rebase.
  (void)run_git({"-C", dir, "stash", "--include-untracked"}, std::nullopt, SYNC_STEP_TIMEOUT);

  // A failed fetch (also the first sync, before the remote has the branch) is not recorded.
  auto fetched =
      run_git({"-C", dir, "fetch", "origin", name}, std::nullopt, SYNC_STEP_TIMEOUT, network_env());
  if (!fetched.ok()) return make_error(std::move(fetched).error());

  // "-X theirs" settles conflicting hunks in favour of the local commits being replayed.
  GitOutcome rebased = outcome_of(run_git({"-C", dir, "rebase", "-X", "theirs", "origin/" + name},
                                          std::nullopt, SYNC_STEP_TIMEOUT));
  record_sync_outcome(rebased);
  return rebased;
}

GitOutcome sync_push(std::string_view branch, const std::filesystem::path& worktree) {
  GitOutcome pushed =
      outcome_of(run_git({"-C", display_path_text(worktree), "push", "origin", std::string(branch)},
                         std::nullopt, SYNC_STEP_TIMEOUT, network_env()));
  record_sync_outcome(pushed);
  return pushed;
}

void record_sync_outcome(const GitOutcome& outcome) {
  SyncSettings settings = load_sync_settings();
  const std::string now = now_timestamp();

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
  (void)save_sync_settings(settings);
}

bool is_remote_missing(std::string_view text) {
  return text.find("404") != std::string_view::npos ||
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
