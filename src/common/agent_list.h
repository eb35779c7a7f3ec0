// The agents this machine has: the worktrees under the data home's tracked directory.
#pragma once

#include <string>
#include <vector>

namespace vesk {

// Every "<tracked>/agents/<id>" whose id is valid and which holds a ".git", sorted by id.
// Does not create the tracked directory.
std::vector<std::string> list_agent_ids();

}  // namespace vesk
