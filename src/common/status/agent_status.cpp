// Gathering the agents' status from git with as few git runs as the repository allows.
#include "common/status/agent_status.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "common/sync/rebase_recovery.h"
#include "common/sync/remote_agents.h"
#include "common/sync/settled_trailer.h"
#include "common/sync/sync_failure.h"
#include "common/worktree_link.h"
#include "platform/file_info.h"
#include "vesk/data_home.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

constexpr std::chrono::seconds STATUS_GIT_TIMEOUT{5};
constexpr std::string_view BRANCH_PREFIX = "refs/heads/";
constexpr std::string_view ORIGIN_PREFIX = "refs/remotes/origin/";

struct RefTip {
  std::string full_id;
  std::optional<CommitSummary> summary;  // absent when the commit is missing or damaged
};

struct RepositoryRefs {
  std::map<std::string, RefTip, std::less<>> branches;     // by branch name
  std::map<std::string, std::string, std::less<>> origin;  // branch name -> full id
  // branch name -> the stash@{n} positions of the entries made on it
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> stash_entries;
};

// The branch a stash entry was made on, from its subject: "WIP on <branch>: ..." or, with a
// message of its own, "On <branch>: ...".
std::optional<std::string> stash_branch(std::string_view subject) {
  for (std::string_view prefix : {"WIP on ", "On "}) {
    if (!subject.starts_with(prefix)) continue;
    subject.remove_prefix(prefix.size());
    const std::size_t colon = subject.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::string(subject.substr(0, colon));
  }
  return std::nullopt;
}

// A read in `dir` that leaves even the index alone.
Result<std::string, GitError> read_git(const std::filesystem::path& dir, const GitArgs& args) {
  return run_git(dir, args, {.limit = STATUS_GIT_TIMEOUT, .no_optional_locks = true});
}

// Subject lines of the form "<full id>\0<short id>\0<unix time>\0<subject>".
constexpr std::string_view SUMMARY_FORMAT = "--format=%H%x00%h%x00%ct%x00%s";

void add_summaries(std::string_view listing, RepositoryRefs& refs) {
  std::map<std::string, CommitSummary, std::less<>> by_id;
  for (std::string_view line : split_text(listing, '\n')) {
    const std::vector<std::string_view> fields = split_text(line, '\0');
    if (fields.size() < 4) continue;
    by_id.emplace(std::string(fields[0]),
                  CommitSummary{std::string(fields[1]), timestamp_from_unix_text(fields[2]),
                                std::string(fields[3]), std::string(fields[0])});
  }
  for (auto& [name, tip] : refs.branches) {
    if (const auto found = by_id.find(tip.full_id); found != by_id.end()) {
      tip.summary = found->second;
    }
  }
}

// The branches' last commits, all in one git when every one can be read; when one cannot (a
// missing or damaged commit), each is read on its own, so only that branch goes without.
void read_tip_summaries(const std::filesystem::path& seed, RepositoryRefs& refs) {
  if (refs.branches.empty()) return;
  std::string ids;
  for (const auto& [name, tip] : refs.branches) ids += tip.full_id + "\n";
  const auto all =
      run_git(seed, {"log", "--no-walk=unsorted", "--stdin", std::string(SUMMARY_FORMAT)},
              {.limit = STATUS_GIT_TIMEOUT, .input = ids, .no_optional_locks = true});
  if (all.ok()) {
    add_summaries(all.value(), refs);
    return;
  }
  for (const auto& [name, tip] : refs.branches) {
    const auto one = read_git(seed, {"log", "-1", std::string(SUMMARY_FORMAT), tip.full_id, "--"});
    if (one.ok()) add_summaries(one.value(), refs);
  }
}

// The agents' worktrees share the seed's refs, so one listing serves them all; it is read in
// the seed itself, so that no agent's worktree, however damaged, stands in the way.
RepositoryRefs read_repository_refs(const std::filesystem::path& seed) {
  RepositoryRefs refs;
  // Names and ids only: git reads no commit for them, so a missing one does not fail the list.
  const auto listed = read_git(seed, {"for-each-ref", "--format=%(refname)%00%(objectname)",
                                      "refs/heads/a-*", "refs/remotes/origin/a-*"});
  if (listed.ok()) {
    for (std::string_view line : split_text(listed.value(), '\n')) {
      const std::vector<std::string_view> fields = split_text(line, '\0');
      if (fields.size() < 2) continue;
      if (fields[0].starts_with(BRANCH_PREFIX)) {
        refs.branches.emplace(std::string(fields[0].substr(BRANCH_PREFIX.size())),
                              RefTip{std::string(fields[1]), std::nullopt});
      } else if (fields[0].starts_with(ORIGIN_PREFIX)) {
        refs.origin.emplace(std::string(fields[0].substr(ORIGIN_PREFIX.size())),
                            std::string(fields[1]));
      }
    }
  }
  read_tip_summaries(seed, refs);

  // One stash list for every worktree (refs/stash lives in the seed); each entry's subject
  // names the branch it was made on. `git stash list` needs a worktree; its reflog does not.
  if (platform::path_exists(seed / "refs" / "stash") ||
      platform::path_exists(seed / "logs" / "refs" / "stash")) {
    const auto stashes = read_git(seed, {"log", "-g", "--format=%gs", "refs/stash", "--"});
    if (stashes.ok()) {
      std::uint32_t position = 0;
      for (std::string_view line : split_text(stashes.value(), '\n')) {
        if (auto branch = stash_branch(line))
          refs.stash_entries[*std::move(branch)].push_back(position);
        ++position;
      }
    }
  }
  return refs;
}

void read_position(const std::filesystem::path& seed, const std::string& branch,
                   const RepositoryRefs& refs, AgentStatus& status) {
  const auto origin = refs.origin.find(branch);
  const auto local = refs.branches.find(branch);
  if (origin == refs.origin.end() || local == refs.branches.end()) return;
  if (origin->second == local->second.full_id) {
    status.ahead = 0;
    status.behind = 0;
    return;
  }
  // The same log a pull reads, so one parser counts the sides.
  const auto listed = read_git(seed, {"log", "--left-right", "-z", std::string(LEFT_RIGHT_FORMAT),
                                      branch + "...origin/" + branch, "--"});
  if (!listed.ok()) return;
  const auto sides = parse_left_right_log(listed.value());
  if (!sides) return;
  status.ahead = static_cast<std::uint32_t>(sides->ahead);
  status.behind = static_cast<std::uint32_t>(sides->behind);
}

}  // namespace

PorcelainSummary summarize_porcelain_v2(std::string_view output) {
  PorcelainSummary summary;
  for (std::string_view line : split_text(output, '\n')) {
    if (line.empty()) continue;
    if (line.starts_with("# branch.head ")) {
      summary.head = std::string(line.substr(14));
    } else if (line.front() != '#') {
      ++summary.entries;  // "1", "2", "u" (changed, renamed, unmerged) and "?" (untracked)
    }
  }
  return summary;
}

namespace {

constexpr std::size_t STATUS_WORKER_LIMIT = 16;

// One agent's status from what the seed's refs say and its own worktree.
AgentStatus read_one_status(const HomeLayout& home, const RepositoryRefs& refs,
                            const std::string& id) {
  const std::filesystem::path seed = home.seed();
  AgentStatus status;
  status.id = id;
  const std::string branch = agent_branch(id);
  const std::filesystem::path worktree = home.agent(id);
  status.branch = branch;
  const auto tip = refs.branches.find(branch);
  if (tip != refs.branches.end()) status.last_commit = tip->second.summary;
  if (const auto kept = refs.stash_entries.find(branch); kept != refs.stash_entries.end()) {
    status.kept_stash_entries = static_cast<std::uint32_t>(kept->second.size());
    status.stash_positions = kept->second;
  }
  status.rebase_in_progress = rebase_in_progress(worktree);
  status.sync_state = load_agent_sync_state(home, id);

  if (const auto broken = worktree_link_problem(seed, worktree)) {
    status.problem = "its worktree cannot be used: " + *broken + " (\"vesk worktree --agent " + id +
                     "\" repairs it)";
  } else if (tip != refs.branches.end() && !tip->second.summary) {
    status.problem = "branch " + branch + " points at commit " + tip->second.full_id +
                     ", which is missing or damaged (\"vesk doctor\" says more)";
  } else {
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
      status.problem = "cannot read the worktree: " + failure_words(porcelain.error());
    }
  }
  if (!status.problem) read_position(seed, branch, refs, status);
  return status;
}

}  // namespace

std::vector<AgentStatus> read_agent_statuses(const std::vector<std::string>& agent_ids) {
  if (agent_ids.empty()) return {};
  const HomeLayout home{data_home()};
  const RepositoryRefs refs = read_repository_refs(home.seed());

  // Each agent's `git status` is its own process: a few at a time, as many as the cores,
  // each writing only its own row, so the rows come out in the order asked.
  std::vector<AgentStatus> statuses(agent_ids.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < agent_ids.size(); i = next++) {
      statuses[i] = read_one_status(home, refs, agent_ids[i]);
    }
  };
  const std::size_t workers =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, STATUS_WORKER_LIMIT);
  {
    std::vector<std::jthread> pool;
    for (std::size_t w = 1; w < std::min(workers, agent_ids.size()); ++w) pool.emplace_back(work);
    work();
  }  // the pool joins here
  return statuses;
}

std::vector<std::string> remote_only_agents(const std::vector<std::string>& agent_ids) {
  const HomeLayout home{data_home()};
  // What the remote said when last asked, and the branches last fetched from it.
  std::vector<std::string> remote = remembered_remote_agents(home);
  if (platform::path_exists(home.seed())) {
    const auto listed = read_git(
        home.seed(), {"for-each-ref", "--format=%(refname:lstrip=3)", "refs/remotes/origin/a-*"});
    if (listed.ok()) {
      for (std::string_view branch : split_text(listed.value(), '\n')) {
        if (branch.starts_with("a-")) remote.emplace_back(branch.substr(2));
      }
    }
  }
  std::erase_if(remote, [](const std::string& id) { return !is_valid_id(id); });
  return agents_not_here(remote, agent_ids);
}

}  // namespace vesk
