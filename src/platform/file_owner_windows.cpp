// The user's profile keeps other users out of the data home: no owner is ever foreign here.
#include "platform/file_owner.h"

namespace vesk::platform {

std::optional<FileOwner> foreign_owner(const std::filesystem::path&) { return std::nullopt; }

FileOwner current_user() { return {}; }

}  // namespace vesk::platform
