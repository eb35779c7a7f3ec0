// The agents a data home has: the worktrees under its tracked directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vesk/data_home.h"

namespace vesk {

// Whether `agent_id` is a valid id with a worktree ("<tracked>/agents/<id>/.git") under the
// home of `layout`. Reads only.
bool has_agent_worktree(const HomeLayout& layout, std::string_view agent_id);

// Every agent with a worktree under the home of `layout` (as has_agent_worktree), sorted by
// id. Reads only; a home or tracked directory that is not there has none.
std::vector<std::string> agent_ids_in(const HomeLayout& layout);

// agent_ids_in for the resolved data home (data_home), which is created when missing; the
// tracked directory is not.
std::vector<std::string> list_agent_ids();

}  // namespace vesk
