// Reading every agent's branch tip and origin in one git run each.
#include "common/agent_refs.h"

#include <cctype>
#include <chrono>
#include <string_view>

#include "base/text.h"
#include "vesk/data_home.h"
#include "vesk/git.h"

namespace vesk {
namespace {

// One git for all agents does the work of one per agent: it may take longer than each of them.
constexpr std::chrono::seconds ALL_AGENTS_TIMEOUT{5};

std::optional<std::string> own_origin(const std::filesystem::path& worktree) {
  const auto url =
      run_git(worktree, {"config", "--get", "remote.origin.url"}, {.limit = GIT_QUICK_TIMEOUT});
  if (!url.ok()) return std::nullopt;
  return url.value();
}

// git's words for a boolean that is on.
bool is_true(std::string_view value) {
  std::string lower = trim_white_space(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "true" || lower == "yes" || lower == "on" || lower == "1";
}

}  // namespace

std::vector<bool> branches_at_commits(const std::filesystem::path& seed,
                                      const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  std::string input;
  for (const std::string& id : ids) input += "refs/heads/" + agent_branch(id) + "^{commit}\n";
  // A line per name, in order: "commit", or "<name> missing" when it names no commit.
  const auto checked = run_git(seed, {"cat-file", "--batch-check=%(objecttype)"},
                               {.limit = ALL_AGENTS_TIMEOUT, .input = input});
  if (checked.ok()) {
    const std::vector<std::string_view> lines = split_text(checked.value(), '\n');
    if (lines.size() == ids.size()) {
      std::vector<bool> at_commits;
      for (std::string_view line : lines) at_commits.push_back(trim_white_space(line) == "commit");
      return at_commits;
    }
  }
  std::vector<bool> at_commits;
  for (const std::string& id : ids) {
    at_commits.push_back(run_git(seed,
                                 {"rev-parse", "-q", "--verify", agent_branch(id) + "^{commit}"},
                                 {.limit = GIT_QUICK_TIMEOUT})
                             .ok());
  }
  return at_commits;
}

std::vector<std::optional<std::string>> origin_urls(
    const std::filesystem::path& seed, const std::vector<std::filesystem::path>& worktrees) {
  // Exit status 1: neither is set, so no origin, and one configuration for all.
  const auto read = run_git_status(
      seed, {"config", "--get-regexp", "^(remote\\.origin\\.url|extensions\\.worktreeconfig)$"},
      {.limit = ALL_AGENTS_TIMEOUT});
  bool per_worktree = !read.ok() || (read.value().exit_code != 0 && read.value().exit_code != 1);
  std::optional<std::string> shared;
  if (!per_worktree && read.value().exit_code == 0) {
    for (std::string_view line : split_text(read.value().out, '\n')) {
      const std::size_t blank = line.find(' ');
      const std::string_view key = line.substr(0, blank);
      const std::string_view value =
          blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
      // The last of several values is the one git uses, as `git config --get` gives it.
      if (key == "remote.origin.url") shared = trim_white_space(value);
      if (key == "extensions.worktreeconfig" && is_true(value)) per_worktree = true;
    }
  }
  std::vector<std::optional<std::string>> urls;
  for (const std::filesystem::path& worktree : worktrees) {
    urls.push_back(per_worktree ? own_origin(worktree) : shared);
  }
  return urls;
}

}  // namespace vesk
