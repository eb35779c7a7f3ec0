/*
 * Copies a directory's contents into a temporary directory on construction and puts them back on
 * request. Both directions go through copy_contents, which stops at the first error and records it
 * as a test failure. restore() empties the directory before copying, and only reads the stored
 * copy, so it can be repeated. The directory itself is never removed or changed in its own
 * permissions.
 */
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_io.h"
#include "vesk/path_text.h"

namespace vesk::test {
namespace {

// Copies what `from` holds into the existing directory `to`, entry by entry (MinGW's
// std::filesystem::copy refuses a directory that exists): directories with their permission
// bits, links as links.
bool copy_contents(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path failed = from;
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    failed = it->path();
    // From /a, the entry /a/sub/f goes to sub/f under the target. The walk yields a directory
    // before its contents, so the parent already exists.
    const fs::path target = to / it->path().lexically_relative(from);
    // Does not follow links, so a link to a directory is copied as a link.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) {
      fs::copy_symlink(it->path(), target, ec);
    } else if (fs::is_directory(status)) {
      if (fs::create_directory(target, ec); !ec) {
        // Set explicitly, as a new directory gets default bits.
        fs::permissions(target, status.permissions(), fs::perm_options::replace, ec);
      }
    } else {
      fs::copy_file(it->path(), target, ec);
    }
    if (ec) break;
  }
  if (ec) ADD_FAILURE() << "cannot copy " << path_text_lossy(failed) << ": " << ec.message();
  return !ec;
}

}  // namespace

TreeSnapshot::TreeSnapshot(std::filesystem::path dir) : dir_(std::move(dir)) {
  copy_contents(dir_, copy_.path());
}

bool TreeSnapshot::restore() const {
  // Listed in full first, so nothing is removed under a running iterator.
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) {
    ADD_FAILURE() << "cannot list " << path_text_lossy(dir_) << ": " << ec.message();
    return false;
  }
  for (const std::filesystem::path& entry : entries) {
    if (const std::error_code removed = platform::remove_tree(entry)) {
      ADD_FAILURE() << "cannot remove " << path_text_lossy(entry) << ": " << removed.message();
      return false;
    }
  }
  return copy_contents(copy_.path(), dir_);
}

}  // namespace vesk::test
