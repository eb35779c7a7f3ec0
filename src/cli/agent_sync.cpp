// Syncing one agent on request, and the words for sync outcomes.
#include "cli/agent_sync.h"

#include <algorithm>
#include <system_error>

#include "base/path_text.h"
#include "base/text.h"
#include "cli/sync_status.h"
#include "platform/file_info.h"
#include "vesk/sync.h"

namespace vesk::cli {
namespace {

std::string squeeze_blanks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// git's first line of a failed command's own text, skipping the "To <url>" a push prints
// before its result and the advice lines.
std::string first_telling_line(std::string_view text) {
  std::string fallback;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string line = trim_white_space(text.substr(0, end));
    if (!line.empty()) {
      if (fallback.empty()) fallback = line;
      if (!line.starts_with("To ") && !line.starts_with("hint:")) return squeeze_blanks(line);
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return squeeze_blanks(fallback);
}

bool is_rejection(const GitError& error) {
  return error.kind == GitErrorKind::NonZero &&
         error.stderr_text.find("[rejected]") != std::string::npos;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string short_id(const std::string& id) { return id.substr(0, 7); }

std::string settled_words(const std::vector<SettledFile>& settled) {
  std::string words;
  for (const SettledFile& file : settled) {
    words += (words.empty() ? " (" : "; ");
    words += "kept this machine's version of " + file.path + "; the other is in " +
             short_id(file.losing_commit);
  }
  return words.empty() ? words : words + ")";
}

}  // namespace

std::string pull_summary(const PullReport& pull) {
  const std::string aborted = pull.aborted_rebase ? "aborted a rebase left half-way, " : "";
  switch (pull.result) {
    case PullResult::UpToDate:
      return aborted + "nothing to pull";
    case PullResult::Pulled: {
      const std::string commits =
          std::to_string(pull.pulled_commits) + (pull.pulled_commits == 1 ? " commit" : " commits");
      return aborted + "pulled " + commits + settled_words(pull.settled);
    }
    case PullResult::RemoteLacksBranch:
      return aborted + "new on the remote";
    case PullResult::LocalChanges:
      return aborted + "pull held back: incoming changes touch uncommitted edits to " +
             joined(pull.local_changes) + "; commit them and sync again";
    case PullResult::Failed:
      break;
  }
  std::string words = aborted + "pull failed: " +
                      (pull.error ? git_error_line(*pull.error) : std::string("unknown error"));
  if (!pull.incomplete.empty()) words += "; left incomplete: " + joined(pull.incomplete);
  return words;
}

std::string sync_summary(const SyncReport& report) {
  const PullReport& pull = report.pull;
  if (pull.result == PullResult::Failed && report.push_error && pull.error &&
      !pull.aborted_rebase && pull.incomplete.empty() &&
      git_error_line(*pull.error) == git_error_line(*report.push_error)) {
    // A remote that cannot be reached says the same to both steps.
    return "pull and push failed: " + git_error_line(*pull.error);
  }
  std::string words = pull_summary(pull) + ", ";
  if (!report.push_attempted) return words + "not pushed";
  if (!report.push_error) return words + "pushed";
  return words + (is_rejection(*report.push_error) ? "push rejected: " : "push failed: ") +
         git_error_line(*report.push_error);
}

AgentSyncOutcome pull_and_push(std::string_view agent_id, const std::filesystem::path& worktree) {
  const SyncReport report = pull_then_push(agent_branch(agent_id), worktree);
  return {report.ok(), sync_summary(report)};
}

std::string git_error_line(const GitError& error) {
  switch (error.kind) {
    case GitErrorKind::SpawnFailed:
      return "git could not be started";
    case GitErrorKind::Timeout:
      return "git took too long and was stopped";
    case GitErrorKind::NonZero: {
      std::string line = first_telling_line(error.stderr_text);
      return line.empty() ? "git failed without saying why" : line;
    }
    case GitErrorKind::WaitFailed:
      return "waiting for git failed: " + error.system_message();
  }
  return "git failed";
}

std::string failure_reason_words(std::string_view reason) {
  if (reason == "remote-404") return "the remote repository was not found";
  if (reason.starts_with("local-changes: ")) {
    return "incoming changes touch uncommitted edits to " +
           std::string(reason.substr(std::string_view("local-changes: ").size()));
  }
  if (reason == "timeout") return "git took too long and was stopped";
  if (reason == "spawn-failed") return "git could not be started";
  if (reason.starts_with("nonzero: ")) {
    return first_telling_line(reason.substr(std::string_view("nonzero: ").size()));
  }
  if (reason.starts_with("io: ")) return std::string(reason.substr(4));
  return first_telling_line(reason);
}

std::string retry_time_words(std::string_view timestamp,
                             std::chrono::system_clock::time_point now) {
  const auto when = parse_timestamp(timestamp);
  if (!when) return std::string(timestamp);
  // "2025-03-04T05:06:07Z" -> "2025-03-04 05:06 UTC"
  const std::string utc = format_timestamp(*when);
  const auto wait = std::chrono::ceil<std::chrono::seconds>(*when - now);
  return utc.substr(0, 10) + " " + utc.substr(11, 5) + " UTC (" + time_until_text(wait) + ")";
}

std::optional<std::string> sync_blocked_reason(const SyncSettings& settings, bool ignore_wait,
                                               std::chrono::system_clock::time_point now) {
  switch (settings.state) {
    case SyncState::Unset:
      return "sync is off (not set up; turn it on with \"vesk sync enable --remote URL\")";
    case SyncState::Declined:
      return "sync is off (turned off with \"vesk sync disable\")";
    case SyncState::RemindLater:
      return "sync is off (the choice was put off with \"vesk sync remind-later\")";
    case SyncState::Failing:
      return "sync is failing: " +
             failure_reason_words(settings.last_failure_reason.value_or("remote-404")) +
             "; fix the remote, then run \"vesk sync enable --remote URL\" again";
    case SyncState::Enabled:
      break;
  }
  if (!ignore_wait && retry_pending(settings, format_timestamp(now))) {
    return "waiting after a failed sync until " +
           retry_time_words(*settings.next_retry_after_ts, now) + "; use --now to sync anyway";
  }
  return std::nullopt;
}

std::optional<std::chrono::seconds> parse_duration(std::string_view text) {
  if (text.size() < 2 || text.size() > 10) return std::nullopt;
  long long amount = 0;
  for (const char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    amount = amount * 10 + (c - '0');
  }
  if (amount == 0) return std::nullopt;
  switch (text.back()) {
    case 's':
      return std::chrono::seconds{amount};
    case 'm':
      return std::chrono::seconds{amount * 60};
    case 'h':
      return std::chrono::seconds{amount * 3600};
    case 'd':
      return std::chrono::seconds{amount * 86400};
    default:
      return std::nullopt;
  }
}

std::filesystem::path tracked_dir_if_any() { return data_home() / "psyches" / "tracked"; }

std::vector<std::string> agents_with_worktrees() {
  std::vector<std::string> ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(tracked_dir_if_any() / "agents", ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string id = path_text_lossy(it->path().filename());
    if (is_valid_id(id) && platform::path_exists(it->path() / ".git")) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace vesk::cli
