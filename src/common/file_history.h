// The versions of an agent's files: the commits of its branch that changed them, newest first,
// with the stamp each was made with and what it did to each file. Reads only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/agent_history.h"
#include "vesk/git.h"
#include "vesk/result.h"

namespace vesk {

enum class FileChangeKind { Added, Changed, Deleted };

// "added", "changed", "deleted".
std::string_view file_change_text(FileChangeKind kind);

struct FileChange {
  std::string path;  // slash-separated, relative to the worktree
  FileChangeKind kind = FileChangeKind::Changed;
};

struct FileVersion {
  PayloadCommit commit;             // no trailers for a commit made without a stamp
  std::vector<FileChange> changes;  // what it did to the files asked about, in git's order
};

// The commits reachable from `revision` (a branch or a commit id) in `worktree` that changed any
// of `files` (slash-separated paths relative to the worktree, taken literally: "*.md" is the
// file of that name), newest first, at most filter.limit of them. Commits without a stamp (the
// seed's, a migration's) are versions too, unless the filter names a machine or a project.
Result<std::vector<FileVersion>, GitError> read_file_versions(const std::filesystem::path& worktree,
                                                              std::string_view revision,
                                                              const std::vector<std::string>& files,
                                                              const HistoryFilter& filter);

// The commit `commit_id` names, as read_file_versions reads commits (its changes left empty).
Result<PayloadCommit, GitError> read_commit(const std::filesystem::path& worktree,
                                            std::string_view commit_id);

// The parsing and filtering behind read_file_versions, on the output of `git log -z
// --name-status --format=FILE_LOG_FORMAT`. Exposed for tests.
inline constexpr const char* FILE_LOG_FORMAT = "%x1e%H%x00%h%x00%ct%x00%s%x00%b%x00";
std::vector<FileVersion> parse_file_log(std::string_view output, const HistoryFilter& filter);

}  // namespace vesk
