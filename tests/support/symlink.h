// Making symbolic links in tests, where the system allows it.
#pragma once

#include <filesystem>

namespace vesk::test {

// Makes a symbolic link at `link` holding `target` (relative to the link's directory unless
// absolute); false where the system cannot: Windows without the privilege (or developer
// mode), and Wine, whose CreateSymbolicLinkW reports success but makes nothing.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace vesk::test

// Skips the rest of the test, saying why, where symbolic links cannot be made.
#define MAKE_SYMLINK_OR_SKIP(target, link)       \
  if (!::vesk::test::make_symlink(target, link)) \
  GTEST_SKIP() << "symbolic links cannot be made on this system"
