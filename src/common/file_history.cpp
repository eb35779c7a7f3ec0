// Reading the commits that changed an agent's files, with their stamp and their changes.
#include "common/file_history.h"

#include <chrono>
#include <utility>

#include "base/text.h"
#include "common/literal_paths.h"
#include "vesk/stamp.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

// Asks git for the commits that touched given files and turns the log into versions. The format
// puts a record separator before each commit and a NUL after each field, so the parser can split
// without guessing at names or messages. The machine and project filters and the limit are applied
// while parsing, since the stamp they look at sits in the message body. Reading a single commit
// reuses the same format and parser, and both git calls share one time limit.
constexpr std::chrono::seconds HISTORY_GIT_TIMEOUT{10};

FileChangeKind change_kind(std::string_view status) {
  if (status == "A") return FileChangeKind::Added;
  if (status == "D") return FileChangeKind::Deleted;
  return FileChangeKind::Changed;  // M, and T for a file that became a link or back
}

bool matches(const PayloadCommit& commit, const HistoryFilter& filter) {
  // A commit without the trailer gives an empty optional, which never equals a filter that is set.
  // Asking for a machine therefore drops unstamped commits.
  if (filter.machine && commit.trailer(STAMP_MACHINE_KEY) != filter.machine) return false;
  if (filter.project && commit.trailer(STAMP_PROJECT_KEY) != filter.project) return false;
  return true;
}

// The "<status> NUL <path> NUL" pairs that follow a record's fields; git puts line feeds and
// empty fields between the message and them, which are never a status.
std::vector<FileChange> parse_changes(const std::vector<std::string_view>& fields,
                                      std::size_t first) {
  std::vector<FileChange> changes;
  for (std::size_t i = first; i < fields.size(); ++i) {
    std::string_view status = fields[i];
    // Turns "\nD" into "D".
    while (!status.empty() && (status.front() == '\n' || status.front() == '\r')) {
      status.remove_prefix(1);
    }
    // An empty field is passed over by itself, and a status with no path after it is dropped.
    if (status.empty() || i + 1 >= fields.size()) continue;
    changes.push_back({std::string(fields[i + 1]), change_kind(status)});
    // Steps over the path just taken. For the fields "\nD", "notes.md", "M", "a b:c.md", the loop
    // then lands on "M" and does not read "notes.md" as a status.
    ++i;
  }
  return changes;
}

}  // namespace

std::string_view file_change_text(FileChangeKind kind) {
  switch (kind) {
    case FileChangeKind::Added:
      return "added";
    case FileChangeKind::Changed:
      return "changed";
    case FileChangeKind::Deleted:
      return "deleted";
  }
  return "changed";
}

std::vector<FileVersion> parse_file_log(std::string_view output, const HistoryFilter& filter) {
  std::vector<FileVersion> versions;
  for (std::string_view record : split_text(output, '\x1e')) {
    // Only versions that passed the filter count, and a limit of 0 gives none.
    if (versions.size() >= filter.limit) break;
    const std::vector<std::string_view> fields = split_text(record, '\0');
    // Skips pieces that are no full record, such as the empty text before the first separator.
    if (fields.size() < 5) continue;
    FileVersion version{
        {std::string(fields[0]), std::string(fields[1]), timestamp_from_unix_text(fields[2]),
         std::string(fields[3]), stamp_trailers(fields[4])},
        parse_changes(fields, 5)};
    if (matches(version.commit, filter)) versions.push_back(std::move(version));
  }
  return versions;
}

Result<std::vector<FileVersion>, GitError> read_file_versions(const std::filesystem::path& worktree,
                                                              std::string_view revision,
                                                              const std::vector<std::string>& files,
                                                              const HistoryFilter& filter) {
  // --no-renames keeps each change to one status and one path; a rename would carry two paths and
  // upset the pairing. --end-of-options stops a revision that starts with a dash from being taken
  // for an option. The limit is not passed to git, because commits the filter rejects would use it
  // up.
  GitArgs args = {"log",
                  "-z",
                  "--no-renames",
                  "--name-status",
                  std::string("--format=") + FILE_LOG_FORMAT,
                  "--end-of-options",
                  std::string(revision),
                  "--"};
  args.insert(args.end(), files.begin(), files.end());
  // Bytes, untrimmed: a name may end in white space.
  auto listed = run_git_status(
      worktree, args,
      {.limit = HISTORY_GIT_TIMEOUT, .env = literal_paths_env(), .no_optional_locks = true});
  if (!listed.ok()) return make_error(std::move(listed).error());
  // This call hands back the exit code with the output, so a failing git must be turned into an
  // error here.
  if (listed.value().exit_code != 0) return make_error(GitError::non_zero(listed.value().err));
  return parse_file_log(listed.value().out, filter);
}

Result<PayloadCommit, GitError> read_commit(const std::filesystem::path& worktree,
                                            std::string_view commit_id) {
  // Without --name-status there are no pairs to parse, so the changes stay empty.
  auto listed = run_git(worktree,
                        {"log", "-1", std::string("--format=") + FILE_LOG_FORMAT,
                         "--end-of-options", std::string(commit_id), "--"},
                        {.limit = HISTORY_GIT_TIMEOUT, .no_optional_locks = true});
  if (!listed.ok()) return make_error(std::move(listed).error());
  std::vector<FileVersion> read = parse_file_log(listed.value(), HistoryFilter{});
  // Git can succeed and still yield no record, so front() below needs this check.
  if (read.empty()) return make_error(GitError::non_zero("no commit " + std::string(commit_id)));
  return std::move(read.front().commit);
}

}  // namespace vesk
