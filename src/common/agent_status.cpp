// Gathering the agents' status from git with as few git runs as the repository allows.
#include "common/agent_status.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>

#include "base/text.h"
#include "common/sync/sync_log.h"
#include "platform/file_info.h"
#include "vesk/git.h"
#include "vesk/sync.h"
#include "vesk/veskery.h"

namespace vesk {
namespace {

// Holds for each read_git run by itself, not for the whole gathering: two shared listings and up
// to two runs per agent make at most eight for three agents, so 40 seconds at worst.
constexpr std::chrono::seconds STATUS_GIT_TIMEOUT{5};
constexpr std::string_view BRANCH_PREFIX = "refs/heads/";
constexpr std::string_view ORIGIN_PREFIX = "refs/remotes/origin/";

struct RefTip {
  std::string full_id;
  CommitSummary summary;
};

struct RepositoryRefs {
  std::map<std::string, RefTip, std::less<>> branches;              // by branch name
  std::map<std::string, std::string, std::less<>> origin;           // branch name -> full id
  std::map<std::string, std::uint32_t, std::less<>> stash_entries;  // branch name -> count
};

// substr cuts the length down to what the text holds, so a text shorter than the prefix gives
// false and does not throw.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The branch a stash entry was made on, from its subject: "WIP on <branch>: ..." or, with a
// message of its own, "On <branch>: ...".
std::optional<std::string> stash_branch(std::string_view subject) {
  for (std::string_view prefix : {"WIP on ", "On "}) {
    if (!starts_with(subject, prefix)) continue;
    subject.remove_prefix(prefix.size());
    // A git branch name cannot hold a colon, so the first one ends it: "WIP on a-brisk: 1234abc
    // Add notes" gives "a-brisk", whatever colons the message brings.
    const std::size_t colon = subject.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::string(subject.substr(0, colon));
  }
  return std::nullopt;
}

// `git --no-optional-locks -C <dir> <args...>`: a read that leaves even the index alone.
Result<std::string, GitError> read_git(const std::filesystem::path& dir, GitArgs args) {
  GitArgs full = {"--no-optional-locks", "-C", display_path_text(dir)};
  full.insert(full.end(), std::make_move_iterator(args.begin()),
              std::make_move_iterator(args.end()));
  return run_git(full, std::nullopt, STATUS_GIT_TIMEOUT);
}

// The agents' worktrees share one repository, so one listing serves them all.
RepositoryRefs read_repository_refs(const std::filesystem::path& any_worktree) {
  RepositoryRefs refs;
  // NUL parts the fields because no ref name or subject can hold it. The indices below rely on
  // this order: 0 ref name, 1 short id, 2 full id, 3 commit time, 4 subject.
  const auto listed = read_git(any_worktree, {"for-each-ref",
                                              "--format=%(refname)%00%(objectname:short)%00"
                                              "%(objectname)%00%(committerdate:unix)%00"
                                              "%(contents:subject)",
                                              "refs/heads/a-*", "refs/remotes/origin/a-*"});
  if (listed.ok()) {
    for (std::string_view line : split_text(listed.value(), '\n')) {
      const std::vector<std::string_view> fields = split_text(line, '\0');
      if (fields.size() < 5) continue;
      if (starts_with(fields[0], BRANCH_PREFIX)) {
        RefTip tip{std::string(fields[2]),
                   {std::string(fields[1]), timestamp_from_unix_text(fields[3]),
                    std::string(fields[4]), std::string(fields[2])}};
        refs.branches.emplace(std::string(fields[0].substr(BRANCH_PREFIX.size())), std::move(tip));
      } else if (starts_with(fields[0], ORIGIN_PREFIX)) {
        refs.origin.emplace(std::string(fields[0].substr(ORIGIN_PREFIX.size())),
                            std::string(fields[2]));
      }
    }
  }
  // The worktrees of a repository share refs/stash, so this one list holds every agent's entries
  // and only the subject tells them apart.
  const auto stashes = read_git(any_worktree, {"stash", "list", "--format=%gs"});
  if (stashes.ok()) {
    for (std::string_view line : split_text(stashes.value(), '\n')) {
      // operator[] starts a new branch at 0. An entry made on a detached HEAD is counted under
      // "(no branch)", which no agent's branch name equals.
      if (auto branch = stash_branch(line)) ++refs.stash_entries[*std::move(branch)];
    }
  }
  return refs;
}

// Fills ahead and behind together or leaves both unset, as when the branch has no counterpart on
// origin. Nothing is fetched, so origin is as this repository last saw it.
void read_position(const std::filesystem::path& worktree, const std::string& branch,
                   const RepositoryRefs& refs, AgentStatus& status) {
  const auto origin = refs.origin.find(branch);
  const auto local = refs.branches.find(branch);
  if (origin == refs.origin.end() || local == refs.branches.end()) return;
  if (origin->second == local->second.full_id) {
    status.ahead = 0;
    status.behind = 0;
    return;
  }
  // The three dots ask for the commits that only one side has: left those of the local branch,
  // right those of origin. An output of 2, a tab and 1 becomes ahead 2, behind 1.
  const auto counted = read_git(
      worktree, {"rev-list", "--left-right", "--count", branch + "...origin/" + branch, "--"});
  if (!counted.ok()) return;
  const std::vector<std::string_view> counts = split_text(counted.value(), '\t');
  if (counts.size() != 2) return;
  try {
    status.ahead = static_cast<std::uint32_t>(std::stoul(std::string(counts[0])));
    status.behind = static_cast<std::uint32_t>(std::stoul(std::string(counts[1])));
  } catch (const std::exception&) {
    // The second number may fail to parse after the first was stored, so both are cleared and no
    // half position is left.
    status.ahead.reset();
    status.behind.reset();
  }
}

}  // namespace

PorcelainSummary summarize_porcelain_v2(std::string_view output) {
  PorcelainSummary summary;
  for (std::string_view line : split_text(output, '\n')) {
    if (line.empty()) continue;
    if (starts_with(line, "# branch.head ")) {
      summary.head = std::string(line.substr(14));
    } else if (line.front() != '#') {
      ++summary.entries;  // "1", "2", "u" (changed, renamed, unmerged) and "?" (untracked)
    }
  }
  return summary;
}

std::vector<std::string> list_agent_ids() {
  std::vector<std::string> ids;
  const std::filesystem::path agents = data_home() / "psyches" / "tracked" / "agents";
  std::error_code ec;
  // A missing agents directory sets ec and gives an empty list; an error partway ends the loop and
  // keeps the ids found so far.
  for (std::filesystem::directory_iterator it(agents, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string id = it->path().filename().string();
    // In a linked worktree .git is a file, not a directory, so only its existence is asked. Names
    // with a dot or a space fail is_valid_id.
    if (is_valid_id(id) && platform::path_exists(it->path() / ".git")) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<AgentStatus> read_agent_statuses(const std::vector<std::string>& agent_ids) {
  std::vector<AgentStatus> statuses;
  if (agent_ids.empty()) return statuses;
  const RepositoryRefs refs = read_repository_refs(agent_dir(agent_ids.front()));

  statuses.reserve(agent_ids.size());
  for (const std::string& id : agent_ids) {
    AgentStatus status;
    status.id = id;
    const std::string branch = agent_branch(id);
    const std::filesystem::path worktree = agent_dir(id);
    status.branch = branch;
    if (const auto tip = refs.branches.find(branch); tip != refs.branches.end()) {
      status.last_commit = tip->second.summary;
    }
    if (const auto kept = refs.stash_entries.find(branch); kept != refs.stash_entries.end()) {
      status.kept_stash_entries = kept->second;
    }
    status.rebase_in_progress = rebase_in_progress(worktree);

    const auto porcelain = read_git(worktree, {"status", "--porcelain=v2", "--branch"});
    if (porcelain.ok()) {
      const PorcelainSummary summary = summarize_porcelain_v2(porcelain.value());
      // git names no branch mid-rebase: "(detached)".
      if (summary.head == "(detached)") {
        status.branch.clear();
      } else if (!summary.head.empty()) {
        status.branch = summary.head;
      }
      status.uncommitted_files = summary.entries;
    } else {
      // A worktree git cannot read does not end the gathering: the status keeps what the shared
      // listings gave and carries the cause.
      status.problem = "cannot read the worktree: " + describe_failure(porcelain.error()).detail;
    }
    // Asked with the agent's own branch name, not status.branch, which may be empty or another
    // branch by now, so the position can be found mid-rebase too.
    read_position(worktree, branch, refs, status);
    statuses.push_back(std::move(status));
  }
  return statuses;
}

}  // namespace vesk
