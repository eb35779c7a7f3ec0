// Removing the lock files a killed git left in a worktree's git directories.
#include "common/git_locks.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "common/git_dir.h"
#include "platform/file_info.h"
#include "platform/file_io.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> lock_candidates(const fs::path& git_dir) {
  std::vector<fs::path> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(git_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".lock") candidates.push_back(it->path());
  }
  if (const auto ref = head_ref(git_dir)) {
    fs::path ref_lock = common_git_dir(git_dir) / fs::path(*ref);
    ref_lock += ".lock";
    candidates.push_back(std::move(ref_lock));
  }
  return candidates;
}

}  // namespace

void remove_git_locks_created_since(const fs::path& worktree,
                                    std::chrono::system_clock::time_point since) {
  const auto git_dir = worktree_git_dir(worktree);
  if (!git_dir) return;
  const auto since_second = std::chrono::floor<std::chrono::seconds>(since);
  for (const fs::path& lock : lock_candidates(*git_dir)) {
    const auto info = platform::file_info(lock, platform::LinkMode::NoFollow);
    // git's locks are always regular files; an older one is not the killed command's.
    if (!info.ok() || info.value().kind != platform::FileKind::Regular) continue;
    if (!info.value().modified || *info.value().modified < since_second) continue;
    std::error_code ignored;
    fs::remove(lock, ignored);
  }
}

}  // namespace vesk
