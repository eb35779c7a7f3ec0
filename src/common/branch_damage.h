// Finding the agents whose branch the shared repository can no longer serve. Every agent's
// worktree shares the seed's refs and objects, so one agent's damage (a branch at a missing
// commit, objects lost from its history) can make git fail for another agent; these name it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

struct BranchDamage {
  std::string agent_id;
  std::string problem;  // in words: "branch a-beta points at commit 1234…, which is missing"

  bool operator==(const BranchDamage&) const = default;
};

// Agents among `agent_ids` whose branch points at a commit the seed's object store lacks or
// cannot read. One git call; a branch that does not exist is not damage.
std::vector<BranchDamage> branches_at_missing_commits(const std::filesystem::path& seed,
                                                      const std::vector<std::string>& agent_ids);

// Whether every object in the history of the agent's branch can be found, walked with
// `git rev-list --objects` within `limit`; nullopt when the walk ran past it.
std::optional<bool> branch_history_whole(const std::filesystem::path& seed,
                                         const std::string& agent_id,
                                         std::chrono::milliseconds limit);

}  // namespace vesk
