/*
 * Makes a symbolic link with the means of each platform. On Windows a failure comes back as false;
 * elsewhere create_symlink throws.
 */
#include "support/symlink.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vesk::test {

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  // Windows must be told whether the link is to a directory, so a relative target is looked up
  // from the link's directory, not the current one.
  const std::filesystem::path resolved =
      target.is_absolute() ? target : link.parent_path() / target;
  const DWORD flags = (std::filesystem::is_directory(resolved) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) &&
         ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  std::filesystem::create_symlink(target, link);
  return true;
#endif
}

}  // namespace vesk::test
