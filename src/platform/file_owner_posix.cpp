// File owners from stat(2), their names from the user database.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/file_owner.h"

namespace vesk::platform {
namespace {

FileOwner owner_named(uid_t id) {
  FileOwner owner{static_cast<unsigned long>(id), "uid " + std::to_string(id)};
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to suggest; the buffer is then 16384 bytes.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An id without an entry gives 0 with found left null, so both are checked; on any failure the
  // name stays as set above, e.g. "uid 1234".
  if (::getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    // Copied into the string, since pw_name points into buffer.
    owner.name = found->pw_name;
  }
  return owner;
}

}  // namespace

std::optional<FileOwner> foreign_owner(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_uid == ::geteuid()) return std::nullopt;
  return owner_named(info.st_uid);
}

FileOwner current_user() { return owner_named(::geteuid()); }

}  // namespace vesk::platform
