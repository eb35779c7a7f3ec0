// An agent's payload commits with their provenance trailers (the stamp lines "Machine: ...",
// "Project: ...", ...), newest first, filterable by the machine and project they were made on.
// Reads only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/git.h"
#include "vesk/result.h"
#include "vesk/stamp.h"

namespace vesk {

struct PayloadCommit {
  std::string id;  // full object id
  std::string short_id;
  std::string time;  // committer time, RFC 3339 UTC
  std::string subject;
  // The stamp's lines in their order, as (key, value): "Machine", "Project", "Branch", ...
  std::vector<std::pair<std::string, std::string>> trailers;

  // The value of a trailer (one of STAMP_KEYS), when the commit has it.
  std::optional<std::string> trailer(std::string_view key) const;
};

struct HistoryFilter {
  std::optional<std::string> machine;  // exact match on the "Machine" trailer
  std::optional<std::string> project;  // exact match on the "Project" trailer
  std::size_t limit = 20;              // the newest this many that match
};

// Reads the commits of `branch` in `worktree` and keeps those carrying a stamp (a
// "Machine" trailer) that match the filter.
Result<std::vector<PayloadCommit>, GitError> read_payload_commits(
    const std::filesystem::path& worktree, std::string_view branch, const HistoryFilter& filter);

// The parsing and filtering behind read_payload_commits, on the output of
// `git log --format=PAYLOAD_LOG_FORMAT`. Exposed for tests.
inline constexpr const char* PAYLOAD_LOG_FORMAT = "%H%x00%h%x00%ct%x00%s%x00%b%x1e";
std::vector<PayloadCommit> parse_payload_log(std::string_view output, const HistoryFilter& filter);

// The stamp's lines in a commit message's body, as (key, value) in their order; other
// "Key: value" lines are the user's text and are left out.
std::vector<std::pair<std::string, std::string>> stamp_trailers(std::string_view body);

}  // namespace vesk
