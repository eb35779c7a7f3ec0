// The provenance stamp: where an agent commit was made (machine, project, branch, head).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct ProvenanceStamp {
  std::string machine;
  std::string project;
  std::optional<std::string> branch;
  std::optional<std::string> head_sha;
  std::optional<std::string> head_subject;
};

// COMPUTERNAME when set, text and not empty; else the trimmed output of `hostname`; else
// "unknown". Never fails.
std::string machine_name();

// Last component of `git rev-parse --show-toplevel` in dir, if any.
std::optional<std::string> git_project_name(const std::filesystem::path& dir);

// Never fails. Prints the stamp warning at most once per process when there is no head.
ProvenanceStamp collect_stamp(const std::filesystem::path& dir);
ProvenanceStamp stamp_current_dir();
// The same two without the warning, for a caller that gathers the stamp ahead of its use and
// warns (warn_of_missing_head) only when it uses it.
ProvenanceStamp gather_stamp(const std::filesystem::path& dir);
ProvenanceStamp gather_current_dir_stamp();
// The stamp warning, at most once per process, when the stamp has no head commit.
void warn_of_missing_head(const ProvenanceStamp& stamp);

// The stamp's trailer keys, in the order format_stamp writes them. Read back from a commit
// message, only lines with these keys are the stamp; other "Key: value" lines are the user's.
inline constexpr std::string_view STAMP_MACHINE_KEY = "Machine";
inline constexpr std::string_view STAMP_PROJECT_KEY = "Project";
inline constexpr std::string_view STAMP_BRANCH_KEY = "Branch";
inline constexpr std::string_view STAMP_HEAD_SHA_KEY = "Head-SHA";
inline constexpr std::string_view STAMP_HEAD_SUBJECT_KEY = "Head-Subject";
inline constexpr std::array<std::string_view, 5> STAMP_KEYS = {STAMP_MACHINE_KEY, STAMP_PROJECT_KEY,
                                                               STAMP_BRANCH_KEY, STAMP_HEAD_SHA_KEY,
                                                               STAMP_HEAD_SUBJECT_KEY};

// "Machine: ..." lines joined with "\n", no final line feed; never empty.
std::string format_stamp(const ProvenanceStamp& stamp, bool omit_project);

// Everything before the first line feed, trailing white space removed (a carriage return
// included); leading white space stays. REQUIRES: valid UTF-8.
std::string first_line(std::string_view text);
// The first line, trimmed; past 72 Unicode scalar values, its first 72 and "…".
// REQUIRES: valid UTF-8.
std::string shorten_subject(std::string_view text);

}  // namespace vesk
