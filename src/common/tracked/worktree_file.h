// A file named in an agent's worktree, as the commands that look up or write one take it:
// relative to the worktree (or absolute inside it), kept inside it and out of git's own files,
// and, before a write, reached through no symbolic link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/result.h"

namespace vesk {

// The slash-separated path, relative to `worktree`, of the file `name` names there
// ("notes/today.md" for "notes/./today.md" or for an absolute name inside the worktree), as
// git names it; else the refusal: a name outside the worktree, the worktree itself, or a
// name in its ".git". Pure: looks at the names only.
Result<std::string, std::string> worktree_file_path(std::string_view agent_id,
                                                    const std::filesystem::path& worktree,
                                                    std::string_view name);

// Why the file at `path` (worktree_file_path's form) cannot be written in place: a leading
// directory or the file itself is a symbolic link (a write would land wherever it points), a
// leading part is not a directory, or the file is a directory or no regular file. nullopt when
// nothing is in the way; missing parts are no obstacle. Looks without following links.
std::optional<std::string> write_obstacle(std::string_view agent_id,
                                          const std::filesystem::path& worktree,
                                          std::string_view path);

}  // namespace vesk
