// Finding a worktree's git directories from the files git leaves in it, without running git:
// the ".git" pointer file of a linked worktree and the "commondir" file behind it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The paths named by the "gitdir:" lines of <worktree>/.git when it is a regular UTF-8 file,
// in order. Lines are trimmed; the prefix is case-sensitive; a relative path is taken from
// the worktree, as git takes it (never from the current directory), and an empty one is
// skipped. Empty when .git is not a file.
std::vector<std::filesystem::path> gitdir_pointer_targets(const std::filesystem::path& worktree);

// The worktree's own git directory: <worktree>/.git when that is a directory, else the first
// pointer target. Absent when neither exists.
std::optional<std::filesystem::path> worktree_git_dir(const std::filesystem::path& worktree);

// The repository's shared git directory for a worktree's git directory: the path in its
// "commondir" file (relative ones against git_dir), or git_dir itself when there is none.
std::filesystem::path common_git_dir(const std::filesystem::path& git_dir);

// "refs/heads/<branch>" when the git directory's HEAD file reads "ref: refs/heads/<branch>"
// (a name without ".."); absent for a detached or unreadable HEAD.
std::optional<std::string> head_ref(const std::filesystem::path& git_dir);

// The commit the worktree's HEAD names, read from git's files: a detached HEAD's id, or the
// loose ref file of its branch. Absent when only git can tell (a packed ref, an unborn
// branch, a file that holds no object id).
std::optional<std::string> head_commit_from_files(const std::filesystem::path& worktree);
// The same for a worktree whose git directory the caller has found.
std::optional<std::string> head_commit_in_git_dir(const std::filesystem::path& git_dir);

// The commit a ref ("refs/remotes/origin/a-brisk") of the worktree's repository names, read
// from its loose ref file. Absent when only git can tell (a packed ref, a missing one).
std::optional<std::string> ref_commit_from_files(const std::filesystem::path& worktree,
                                                 std::string_view ref);

}  // namespace vesk
