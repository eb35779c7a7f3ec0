// Reading an agent's payload commits and their stamp back from git.
#include "common/agent_history.h"

#include <array>
#include <chrono>

#include "base/text.h"
#include "vesk/path_text.h"
#include "vesk/stamp.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

constexpr std::chrono::seconds HISTORY_GIT_TIMEOUT{10};

// A commit without a Machine trailer is dropped even when the filter is empty, since that trailer
// is what marks it as stamped.
bool matches(const PayloadCommit& commit, const HistoryFilter& filter) {
  if (!commit.trailer(STAMP_MACHINE_KEY)) return false;
  if (filter.machine && commit.trailer(STAMP_MACHINE_KEY) != filter.machine) return false;
  // Compares two optionals: a commit with no Project trailer gives nullopt, which differs from any
  // project asked for.
  if (filter.project && commit.trailer(STAMP_PROJECT_KEY) != filter.project) return false;
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> stamp_trailers(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> trailers;
  for (std::string_view line : split_text(body, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first ": " splits the line, so a value may hold another: "Project: a: b" gives
    // ("Project", "a: b").
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    for (std::string_view known : STAMP_KEYS) {
      if (key == known) trailers.emplace_back(key, line.substr(colon + 2));
    }
  }
  return trailers;
}

std::optional<std::string> PayloadCommit::trailer(std::string_view key) const {
  for (const auto& [name, value] : trailers) {
    // When a key is repeated, its first line in the body wins.
    if (name == key) return value;
  }
  return std::nullopt;
}

std::vector<PayloadCommit> parse_payload_log(std::string_view output, const HistoryFilter& filter) {
  std::vector<PayloadCommit> commits;
  for (std::string_view record : split_text(output, '\x1e')) {
    // The limit counts commits kept, not records read, so commits that fail the filter use up none
    // of it; a limit of 0 gives an empty list.
    if (commits.size() >= filter.limit) break;
    // git puts a line feed between records.
    while (!record.empty() && (record.front() == '\n' || record.front() == '\r')) {
      record.remove_prefix(1);
    }
    const std::vector<std::string_view> fields = split_text(record, '\0');
    // What follows the last record separator is at most a line feed, stripped above, and lacks the
    // five fields.
    if (fields.size() < 5) continue;
    PayloadCommit commit{std::string(fields[0]), std::string(fields[1]),
                         timestamp_from_unix_text(fields[2]), std::string(fields[3]),
                         stamp_trailers(fields[4])};
    if (matches(commit, filter)) commits.push_back(std::move(commit));
  }
  return commits;
}

Result<std::vector<PayloadCommit>, GitError> read_payload_commits(
    const std::filesystem::path& worktree, std::string_view branch, const HistoryFilter& filter) {
  // No count is passed to git, because it would count commits the filter later drops. The closing
  // "--" makes git take the branch as a revision, never as a path.
  auto listed = run_git(
      worktree, {"log", std::string("--format=") + PAYLOAD_LOG_FORMAT, std::string(branch), "--"},
      {.limit = HISTORY_GIT_TIMEOUT, .no_optional_locks = true});
  if (!listed.ok()) return make_error(std::move(listed).error());
  return parse_payload_log(listed.value(), filter);
}

}  // namespace vesk
