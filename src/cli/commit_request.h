// What `vesk commit` checks and fills in before it commits: the files must lie in the agent's
// worktree, and a commit without a message gets a subject naming its files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

// "update notes.md", "update notes.md, todo.md", "update a.md, b.md, c.md and 2 more": the
// subject of a commit made without -m, so that it reads as one in `vesk log`.
std::string default_commit_subject(const std::vector<std::string>& files);

// The refusal for the first file that lies outside `worktree` (relative names are read from
// the worktree, as git will), naming the worktree; nullopt when every file lies inside it.
// Pure: looks at the names only, not at the disk.
std::optional<std::string> file_outside_worktree(std::string_view agent_id,
                                                 const std::vector<std::string>& files,
                                                 const std::filesystem::path& worktree);

// The refusal for the first file that is neither in the worktree nor tracked there (git
// would say only that the pathspec matched no file), naming the worktree; nullopt when each
// file is there, or is tracked and its deletion is to be committed. `files` lie inside the
// worktree (file_outside_worktree found none outside). Asks git only about missing files;
// when git cannot be asked, nullopt, and the commit says what git says.
std::optional<std::string> file_not_in_worktree(std::string_view agent_id,
                                                const std::vector<std::string>& files,
                                                const std::filesystem::path& worktree);

}  // namespace vesk::cli
