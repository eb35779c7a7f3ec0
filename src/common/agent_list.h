// The agents a data home has: the worktrees under its tracked directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/data_home.h"

namespace vesk {

// Whether `agent_id` is a valid id with a worktree ("<tracked>/agents/<id>/.git") under the
// home of `layout`, spelt as the id is: on a file system that does not tell case apart,
// "Brisk" has none when the worktree there is brisk's. Reads only.
bool has_agent_worktree(const HomeLayout& layout, std::string_view agent_id);

// The agent whose worktree `agent_id` opens, when its id is spelt otherwise (only by case):
// on a file system that does not tell case apart, "brisk" for "Brisk" beside brisk. Such an
// id can have no worktree of its own there (ensure_worktree refuses it as CaseTwin). Reads
// only.
std::optional<std::string> agent_case_twin(const HomeLayout& layout, std::string_view agent_id);

// Every agent with a worktree under the home of `layout` (as has_agent_worktree), sorted by
// id. Reads only; a home or tracked directory that is not there has none.
std::vector<std::string> agent_ids_in(const HomeLayout& layout);

// agent_ids_in for the resolved data home (data_home), which is created when missing; the
// tracked directory is not.
std::vector<std::string> list_agent_ids();

}  // namespace vesk
