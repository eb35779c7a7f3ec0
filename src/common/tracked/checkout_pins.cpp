// Pinning the seed's checkouts: one config setting and one attributes file, plus, for a seed
// an older version made, the links its worktrees already hold turned into plain files.
#include "common/tracked/checkout_pins.h"

#include <string>
#include <system_error>
#include <vector>

#include "common/literal_paths.h"
#include "common/worktree_path.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "vesk/atomic_file.h"
#include "vesk/data_home.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/tracked/git_limits.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

fs::path attributes_path(const fs::path& seed) { return seed / "info" / "attributes"; }

Result<void, TrackedError> set_no_symlinks(const fs::path& seed) {
  auto set = run_git(seed, {"config", "core.symlinks", "false"}, {.limit = TRACKED_GIT_TIMEOUT});
  if (!set.ok()) return make_error(tracked_error_from_git(set.error()));
  return {};
}

Result<void, TrackedError> write_attributes(const fs::path& seed) {
  std::error_code ec;
  fs::create_directories(attributes_path(seed).parent_path(), ec);
  if (ec) return make_error(TrackedError::io(ec));
  auto written = write_atomic(attributes_path(seed), PINNED_ATTRIBUTES);
  if (!written.ok()) return make_error(TrackedError::io(written.error()));
  return {};
}

// The paths that the index of `worktree` holds as links ("120000") and that are links on
// disk too, checked out before core.symlinks was pinned.
std::vector<std::string> links_checked_out(const fs::path& worktree) {
  const auto listed =
      run_git(worktree, {"ls-files", "--stage", "-z"}, {.limit = TRACKED_GIT_TIMEOUT});
  std::vector<std::string> links;
  if (!listed.ok()) return links;
  const std::string& text = listed.value();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    // "<mode> <object> <stage>\t<path>"
    const std::string_view entry(text.data() + start, end - start);
    start = end + 1;
    const std::size_t tab = entry.find('\t');
    if (!entry.starts_with("120000 ") || tab == std::string_view::npos) continue;
    const std::string path(entry.substr(tab + 1));
    const auto hazard = worktree_path_hazard(worktree, path);
    if (hazard && hazard->kind == WorktreePathHazard::Kind::Link) links.push_back(path);
  }
  return links;
}

// Replaces each link that the worktree holds with the plain file git now checks it out as;
// git's status shows no change either way.
void replace_links_with_files(const fs::path& worktree) {
  const std::vector<std::string> links = links_checked_out(worktree);
  if (links.empty()) return;
  for (const std::string& path : links) {
    std::error_code ignored;
    fs::remove(worktree / path_from_text(path), ignored);  // the link, never its target
  }
  GitArgs checkout{"checkout", "--"};
  checkout.insert(checkout.end(), links.begin(), links.end());
  (void)run_git(worktree, checkout, {.limit = TRACKED_GIT_TIMEOUT, .env = literal_paths_env()});
}

void replace_links_in(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = path_text(it->path().filename());
    if (!name || !is_valid_id(*name) || !platform::path_exists(it->path() / ".git")) continue;
    replace_links_with_files(it->path());
  }
}

}  // namespace

Result<void, TrackedError> pin_new_seed_checkouts(const fs::path& seed) {
  auto set = set_no_symlinks(seed);
  if (!set.ok()) return set;
  return write_attributes(seed);
}

void pin_seed_checkouts(const fs::path& seed) {
  const auto attributes = platform::read_whole_file(attributes_path(seed));
  if (attributes.ok() && attributes.value() == PINNED_ATTRIBUTES) return;
  if (!set_no_symlinks(seed).ok()) return;
  const fs::path tracked = seed.parent_path();
  replace_links_in(tracked / "agents");
  replace_links_in(tracked / "projects");
  (void)write_attributes(seed);
}

}  // namespace vesk
