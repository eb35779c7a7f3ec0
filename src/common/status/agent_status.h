// A read-only look at every agent's worktree: its branch, last commit, position against
// origin as last fetched, uncommitted files, kept stash entries and rebase state.
//
// Reads only: no fetch, no lock, no write. git runs with --no-optional-locks, so not even
// the index is refreshed on disk. The git calls are few: one `git for-each-ref`, one `git log`
// of the branch tips and one read of the stash list for the whole repository, all in the seed
// (the agents' worktrees share its refs, and a damaged worktree must not hide the others), one
// `git status` per agent, and a `git log --left-right` only for an agent whose branch and origin
// branch differ. Damage stays with its agent: a broken worktree link or a branch at a missing
// commit gives that agent's row a problem, and a tip log per branch then replaces the one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sync/agent_sync_state.h"

namespace vesk {

struct CommitSummary {
  std::string short_id;
  std::string time;  // committer time, RFC 3339 UTC
  std::string subject;
  std::string id;  // the full object name

  bool operator==(const CommitSummary&) const = default;
};

struct AgentStatus {
  std::string id;
  std::string branch;  // what the worktree has checked out; empty when detached (mid-rebase)
  std::optional<CommitSummary> last_commit;  // the tip of "a-<id>"
  // Against origin/a-<id> as last fetched; absent when there is no such ref.
  std::optional<std::uint32_t> ahead;
  std::optional<std::uint32_t> behind;
  std::uint32_t uncommitted_files = 0;
  std::uint32_t kept_stash_entries = 0;  // entries stashed from the agent's branch
  // Their places in the one stash list all worktrees share: stash@{n} for each n.
  std::vector<std::uint32_t> stash_positions;
  bool rebase_in_progress = false;
  // What its last pulls left to act on: a pull held back by uncommitted edits, files settled.
  AgentSyncState sync_state;
  // Set when the agent's worktree or branch is damaged (a broken link to the seed, a branch at
  // a missing commit) or git could not read the worktree; the counts above are then zero.
  std::optional<std::string> problem;
};

// The status of the given agents, in the same order.
std::vector<AgentStatus> read_agent_statuses(const std::vector<std::string>& agent_ids);

// The agents whose branch the remote had when this machine last asked it (remote_agents.h) or
// last fetched from it (its remote-tracking refs) but that have no worktree here, in name
// order. Reads only: the remote is not asked.
std::vector<std::string> remote_only_agents(const std::vector<std::string>& agent_ids);

// Counts the entries of `git status --porcelain=v2 --branch` output, and reads its
// "# branch.head" line. Exposed for tests.
struct PorcelainSummary {
  std::string head;
  std::uint32_t entries = 0;
};
PorcelainSummary summarize_porcelain_v2(std::string_view output);

}  // namespace vesk
