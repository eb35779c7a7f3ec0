// Keeping the data home private: owner-only permission bits where the platform has them. On
// Windows the data home lives in the user's profile, whose access list already keeps other
// users out, so these do nothing there.
//
// Thread safety: every function may be called from any thread at the same time, except
// restrict_new_file_modes, which changes a process-wide setting.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace vesk::platform {

// Everything this process and its children create from now on is owner-only (umask 077).
// For the vesk executable, whose git children create the seed's and worktrees' files.
void restrict_new_file_modes();

// Removes the group and other permission bits of `path` (links followed) when it has any,
// unless it belongs to another user or has the sticky bit (a directory shared on purpose).
std::error_code make_owner_only(const std::filesystem::path& path);

// The group and other bits of `path` (links followed), e.g. 055 for a 0755 directory: zero
// when owner-only or on a platform without such bits; absent when it cannot be read.
std::optional<unsigned> access_by_others(const std::filesystem::path& path);

// Whether this process may create and remove entries in the directory `dir`: an empty error
// when it may, else the reason (permission denied, read-only file system, ...).
std::error_code directory_writable(const std::filesystem::path& dir);

}  // namespace vesk::platform
