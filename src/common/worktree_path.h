// Whether vesk may read, write or remove an entry of a worktree by the name git gives it. A
// name whose leading directory is a symbolic link leads outside the worktree, and a name
// with a ".git" part leads into the worktree's own git directory (or its pointer file): vesk
// touches neither, whatever a tree or a remote says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct WorktreePathHazard {
  enum class Kind {
    GitDir,        // a part is ".git" as git reads it (any case, trailing dots or blanks)
    LinkOnTheWay,  // a leading directory is a symbolic link
    Link,          // the entry itself is a symbolic link: reading it would follow it
  };
  Kind kind = Kind::GitDir;
  std::string where;  // the name up to and including the part in question ("d" of "d/x.md")
};

// The first hazard of `path` (relative to `worktree`, "/"-separated, as git lists it), from
// its first part to its last, each looked at with lstat; nullopt when there is none. A
// leading part that is missing or not a directory ends the look: nothing lies beyond it.
std::optional<WorktreePathHazard> worktree_path_hazard(const std::filesystem::path& worktree,
                                                       std::string_view path);

// True for a part that git takes for ".git".
bool is_git_dir_name(std::string_view part);

}  // namespace vesk
