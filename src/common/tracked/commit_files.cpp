// The git commands of a payload commit: one add for all the files, then one commit with the
// fixed identity and the provenance trailer.
#include "vesk/tracked/commit_files.h"

#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "common/git_dir.h"
#include "common/git_locks.h"
#include "common/tracked/index_sizes.h"
#include "common/tracked/payload_size.h"
#include "platform/env.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/stamp.h"

namespace vesk {
namespace {

constexpr std::string_view HEADS_PREFIX = "refs/heads/";

// Files of the payload larger than this are streamed into the object store by `git add`.
constexpr std::string_view STREAMED_FILE_SIZE = "16m";

// The names are the caller's files, never patterns: "*.md" is the file of that name and
// ":(top)" is not pathspec magic.
const EnvOverrides& literal_paths_env() {
  static const EnvOverrides env{{"GIT_LITERAL_PATHSPECS", "1"}};
  return env;
}

// Runs one payload git command; when it is killed at its limit, the lock files it left
// behind in the worktree's git directories are removed, so the next command works at once.
Result<std::string, GitError> run_payload_git(const std::filesystem::path& worktree,
                                              const GitArgs& args, std::string input,
                                              std::chrono::nanoseconds limit,
                                              bool commit_identity = false, GitConfig config = {}) {
  const auto started = std::chrono::system_clock::now();
  auto result = run_git(worktree, args,
                        {.limit = limit,
                         .input = std::move(input),
                         .env = literal_paths_env(),
                         .commit_identity = commit_identity,
                         .config = std::move(config)});
  if (!result.ok() && result.error().kind == GitErrorKind::Timeout) {
    remove_git_locks_created_since(worktree, started);
  }
  return result;
}

std::string megabytes_text(std::uintmax_t bytes) {
  constexpr std::uintmax_t MEGABYTE = std::uintmax_t{1024} * 1024;
  const std::uintmax_t tenths = (bytes * 10 + MEGABYTE / 2) / MEGABYTE;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

std::string payload_text(const PayloadSize& size) {
  return std::to_string(size.files) + (size.files == 1 ? " file (" : " files (") +
         megabytes_text(size.bytes) + ")";
}

// The message as git keeps it with its default clean-up for a message it does not edit:
// trailing blanks of each line gone, runs of empty lines made one, no empty line at either
// end.
std::string cleaned_message(std::string_view message) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = message.find('\n');
    std::string_view line = message.substr(0, end);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (!(line.empty() && (lines.empty() || lines.back().empty()))) lines.push_back(line);
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string cleaned;
  for (std::string_view line : lines) {
    cleaned += line;
    cleaned += '\n';
  }
  return cleaned;
}

// The branch tip before the commit: from git's files when they tell, else from git.
std::optional<std::string> tip_before(const std::filesystem::path& worktree,
                                      const std::optional<std::filesystem::path>& git_dir,
                                      std::chrono::nanoseconds limit) {
  if (git_dir) {
    if (auto tip = head_commit_in_git_dir(*git_dir)) return tip;
  }
  auto head = run_git(worktree, {"rev-parse", "-q", "--verify", "HEAD"}, {.limit = limit});
  if (!head.ok() || head.value().empty()) return std::nullopt;
  return std::move(head).value();
}

// Whether a commit step that failed (a time-out, most often: a slow disk, a hook of the
// user's that runs long) made its commit all the same: the branch moved from `before` to a
// commit on top of it with this message. The branch is what counts, not git's exit.
bool commit_landed(const std::filesystem::path& worktree, const std::optional<std::string>& before,
                   std::string_view message, std::chrono::nanoseconds limit) {
  if (!before) return false;
  auto head =
      run_git_status(worktree, {"log", "-1", "--format=%H%x00%P%x00%B", "HEAD"}, {.limit = limit});
  if (!head.ok() || head.value().exit_code != 0) return false;
  const std::string& out = head.value().out;
  const std::size_t first = out.find('\0');
  const std::size_t second = first == std::string::npos ? first : out.find('\0', first + 1);
  if (second == std::string::npos) return false;
  const std::string_view tip = std::string_view(out).substr(0, first);
  const std::string_view parents = std::string_view(out).substr(first + 1, second - first - 1);
  // git's log ends the body with one line feed more.
  const std::string body = cleaned_message(std::string_view(out).substr(second + 1));
  return tip != *before && parents == *before && body == cleaned_message(message);
}

TrackedError failed_step(const GitError& error, std::string_view step,
                         std::chrono::nanoseconds limit) {
  TrackedError converted = tracked_error_from_git(error);
  if (error.kind != GitErrorKind::Timeout) return converted;
  return std::move(converted).with_context(std::string(step) + " ran past its limit of " +
                                           limit_text(limit));
}

// A commit's summary line is worth git's printing it when the diff behind it is small: git
// prints it after a diffstat that reads the old and the new version of every changed file
// whole. Both sizes are known without git, the files' from the worktree and the versions
// they replace from the index; anything this cannot vouch for (a directory, a name that is
// gone, an index it does not follow) commits quietly.
constexpr std::uintmax_t SUMMARY_DIFF_BYTES = std::uintmax_t{1024} * 1024;
// An index larger than this is not read for it: the summary is then read from the branch.
constexpr std::uintmax_t SUMMARY_INDEX_BYTES = std::uintmax_t{4} * 1024 * 1024;

bool summary_is_cheap(const std::filesystem::path& worktree,
                      const std::optional<std::filesystem::path>& git_dir,
                      const std::vector<std::string>& files, const PayloadSize& size) {
  if (files.empty() || size.bytes > SUMMARY_DIFF_BYTES) return false;
  // git reads another index than the worktree's own.
  if (platform::read_env("GIT_INDEX_FILE").presence != platform::EnvPresence::Absent) return false;
  const std::filesystem::path root = worktree.lexically_normal();
  std::vector<std::string> paths;
  for (const std::string& file : files) {
    const std::filesystem::path full = (root / path_from_text(file)).lexically_normal();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(full, ec))) return false;
    const std::optional<std::string> inside = path_text(full.lexically_relative(root));
    if (!inside || inside->empty() || inside->starts_with("..")) return false;
    paths.push_back(slash_text(*inside));
  }
  if (!git_dir) return false;
  const auto replaced = index_entry_sizes(*git_dir / "index", paths, SUMMARY_INDEX_BYTES);
  return replaced && std::all_of(replaced->begin(), replaced->end(), [](const auto& bytes) {
           return bytes.value_or(0) <= SUMMARY_DIFF_BYTES;
         });
}

// git's first line after a commit, "[a-brisk 1a2b3c4] subject", when it names the commit
// `tip` on `branch`; absent for any other (a root commit's, a translated "detached HEAD").
std::optional<std::string> summary_line(std::string_view out, std::string_view branch,
                                        std::string_view tip) {
  const std::string_view line = out.substr(0, out.find('\n'));
  const std::string prefix = "[" + std::string(branch) + " ";
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::size_t close = line.find(']', prefix.size());
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view short_id = line.substr(prefix.size(), close - prefix.size());
  if (short_id.size() < 4 || short_id.find_first_not_of("0123456789abcdef") != std::string::npos ||
      !tip.starts_with(short_id)) {
    return std::nullopt;
  }
  return std::string(line);
}

// The add, then the commit; git's output of the commit when it printed its summary line
// (`want_summary` and a payload whose diff is small).
Result<std::optional<std::string>, TrackedError> commit_payload(
    const std::filesystem::path& worktree, const std::vector<std::string>& files,
    const std::optional<std::filesystem::path>& git_dir, std::string_view message,
    CommitTrailer& trailer, std::chrono::nanoseconds limit, bool want_summary) {
  const PayloadSize size = measure_payload(worktree, files);
  const std::chrono::nanoseconds payload_limit = payload_time_limit(limit, size);
  const bool with_summary = want_summary && summary_is_cheap(worktree, git_dir, files, size);

  std::optional<Result<std::string, GitError>> added;
  if (!files.empty()) {
    // All names in one git, through standard input and NUL-separated: no argument list to
    // outgrow, and a name may hold any character.
    std::string names;
    for (const std::string& file : files) {
      names += file;
      names += '\0';
    }
    // A file past the threshold is hashed and stored as it is read, not read whole first: a
    // large payload is added in bounded memory (its versions are packed with deltas later).
    added = run_payload_git(worktree, {"add", "--pathspec-from-file=-", "--pathspec-file-nul"},
                            std::move(names), payload_limit, /*commit_identity=*/false,
                            {{"core.bigFileThreshold", std::string(STREAMED_FILE_SIZE)}});
  }

  // The stamp describes where the caller works, not the tracked repository: its probes run in
  // that directory (side by side) while the worktree is made ready and the files are added,
  // and are done before the commit starts, so a command killed in its commit leaves no probe
  // of its own running after it. Taken whatever the add did: its warning is told either way.
  std::string commit_message(message);
  if (const std::string stamp = trailer.text(); !stamp.empty()) commit_message += "\n\n" + stamp;
  if (added && !added->ok()) {
    return make_error(
        failed_step(added->error(), "git add of " + payload_text(size), payload_limit));
  }

  const std::optional<std::string> before = tip_before(worktree, git_dir, payload_limit);
  // The message goes through standard input: as an argument, a long one would not fit on
  // the command line. Quiet unless the summary is cheap (summary_is_cheap): a large payload
  // would cost its worth of memory in git's diffstat.
  GitArgs args = {"commit", "-q", "--allow-empty-message", "-F", "-"};
  if (with_summary) args.erase(args.begin() + 1);
  auto committed =
      run_payload_git(worktree, args, commit_message, payload_limit, /*commit_identity=*/true);
  if (!committed.ok()) {
    // git says "nothing to commit" on its standard output alone, exiting with 1; every other
    // failure of the commit says why on standard error (no hook runs for vesk's own commands)
    // or was ended by a signal.
    const GitError& error = committed.error();
    if (error.kind == GitErrorKind::NonZero && error.exit_code == 1 &&
        trim_white_space(error.stderr_text).empty()) {
      return make_error(TrackedError::nothing_to_commit());
    }
    // The caller reads the commit's line from the branch.
    if (commit_landed(worktree, before, commit_message, payload_limit)) {
      return std::optional<std::string>();
    }
    return make_error(failed_step(committed.error(), "git commit", payload_limit));
  }
  if (!with_summary) return std::optional<std::string>();
  return std::optional<std::string>(std::move(committed).value());
}

}  // namespace

CommitTrailer::CommitTrailer(bool omit_project)
    : omit_project_(omit_project),
      stamp_(std::async(std::launch::async | std::launch::deferred, gather_current_dir_stamp)) {}

std::string CommitTrailer::text() {
  const ProvenanceStamp stamp = stamp_.get();
  warn_of_missing_head(stamp);
  return format_stamp(stamp, omit_project_);
}

Result<void, TrackedError> commit_files(const std::filesystem::path& worktree,
                                        const std::vector<std::string>& files,
                                        std::string_view message, bool omit_project,
                                        std::chrono::nanoseconds limit) {
  CommitTrailer trailer(omit_project);
  auto committed =
      commit_payload(worktree, files, worktree_git_dir(worktree), message, trailer, limit, false);
  if (!committed.ok()) return make_error(std::move(committed).error());
  return {};
}

Result<std::string, TrackedError> commit_files_with_summary(const std::filesystem::path& worktree,
                                                            const std::vector<std::string>& files,
                                                            std::string_view message,
                                                            CommitTrailer& trailer,
                                                            std::chrono::nanoseconds limit) {
  // Found once: the index, the tip before and after, and the branch are all read from it.
  const std::optional<std::filesystem::path> git_dir = worktree_git_dir(worktree);
  auto committed = commit_payload(worktree, files, git_dir, message, trailer, limit, true);
  if (!committed.ok()) return make_error(std::move(committed).error());
  std::string branch = "detached HEAD";
  if (git_dir) {
    if (const auto ref = head_ref(*git_dir)) branch = ref->substr(HEADS_PREFIX.size());
  }
  // git's own first line for the commit: as git printed it, when it names the branch's new
  // tip; else made from the commit, the id and subject as git abbreviates and writes them.
  if (const std::optional<std::string>& printed = committed.value()) {
    if (const auto tip = git_dir ? head_commit_in_git_dir(*git_dir) : std::nullopt) {
      if (auto line = summary_line(*printed, branch, *tip)) return *std::move(line);
    }
  }
  const auto line = run_git(worktree, {"log", "-1", "--format=%h] %s"}, {.limit = limit});
  if (!line.ok()) return std::string();
  return "[" + branch + " " + line.value();
}

}  // namespace vesk
