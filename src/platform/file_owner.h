// Who owns an entry of the file system, for refusing a data home (or a file in it) that
// another user made: that user could read the agents' work and the remote's token, hold
// vesk's locks, or swap a file for a link. On Windows the data home lives in the user's
// profile, whose access list keeps other users out, and nothing is reported.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vesk::platform {

struct FileOwner {
  unsigned long id = 0;
  std::string name;  // the user's login name, or "uid <id>" when the system has none
};

// The owner of `path` (links followed) when it is not this process's effective user;
// nullopt when it is, when `path` cannot be looked at, and on Windows.
std::optional<FileOwner> foreign_owner(const std::filesystem::path& path);

// This process's effective user, named as FileOwner::name is.
FileOwner current_user();

}  // namespace vesk::platform
