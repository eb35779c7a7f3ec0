// Moving uncommitted work out of the way of a pull's rebase and putting exactly that work
// back afterwards. When it no longer applies cleanly, the worktree is left as the rebase
// made it and the work stays, untouched, in the stash list: nothing is lost either way.
#include "common/sync/sync_stash.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "vesk/sync.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Paths of a tree with their object ids, from `git ls-tree -r -z`.
using TreeListing = std::map<std::string, std::string>;

// Pathspecs from a tree listing are file names, never patterns.
const EnvOverrides& literal_paths_env() {
  static const EnvOverrides env{{"GIT_LITERAL_PATHSPECS", "1"}};
  return env;
}

std::optional<std::string> stash_top(const std::string& dir) {
  auto top = run_git({"-C", dir, "rev-parse", "-q", "--verify", "refs/stash"}, std::nullopt,
                     SYNC_QUICK_TIMEOUT);
  if (!top.ok() || top.value().empty()) return std::nullopt;
  return std::move(top).value();
}

// Absent when the tree cannot be listed (for example a stash entry without untracked files
// has no third parent).
std::optional<TreeListing> list_tree(const std::string& dir, const std::string& tree_ish) {
  auto listed =
      run_git({"-C", dir, "ls-tree", "-r", "-z", tree_ish}, std::nullopt, SYNC_QUICK_TIMEOUT);
  if (!listed.ok()) return std::nullopt;
  TreeListing listing;
  std::string_view rest = listed.value();
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view entry = rest.substr(0, end);
    // "<mode> <type> <id>\t<path>"
    const std::size_t tab = entry.find('\t');
    const std::size_t id_start = entry.rfind(' ', tab);
    if (tab != std::string_view::npos && id_start != std::string_view::npos) {
      listing.emplace(std::string(entry.substr(tab + 1)),
                      std::string(entry.substr(id_start + 1, tab - id_start - 1)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return listing;
}

// Every path the entry would write, with the object id the entry holds for it (empty when the
// entry deletes the path).
TreeListing paths_written_by(const std::string& dir, const std::string& stash_id) {
  TreeListing written;
  const TreeListing base = list_tree(dir, stash_id + "^1").value_or(TreeListing{});
  const TreeListing work = list_tree(dir, stash_id).value_or(TreeListing{});
  for (const auto& [path, id] : work) {
    const auto found = base.find(path);
    if (found == base.end() || found->second != id) written[path] = id;
  }
  for (const auto& [path, id] : base) {
    if (!work.contains(path)) written[path] = "";
  }
  if (const auto untracked = list_tree(dir, stash_id + "^3")) {
    for (const auto& [path, id] : *untracked) written[path] = id;
  }
  return written;
}

// Puts back what a failed apply may have changed: unmerged entries go, paths that HEAD holds
// get HEAD's content, and files HEAD does not hold are removed only when they are exactly
// the entry's version (a file written since by someone else stays).
void undo_partial_apply(const fs::path& worktree, const std::string& stash_id) {
  const std::string dir = display_path_text(worktree);
  (void)run_git({"-C", dir, "reset", "-q"}, std::nullopt, SYNC_QUICK_TIMEOUT);

  const TreeListing head = list_tree(dir, "HEAD").value_or(TreeListing{});
  GitArgs checkout{"-C", dir, "checkout", "HEAD", "--"};
  std::vector<std::pair<std::string, std::string>> removable;  // path, the entry's id
  for (const auto& [path, id] : paths_written_by(dir, stash_id)) {
    if (head.contains(path)) {
      checkout.push_back(path);
    } else if (!id.empty()) {
      removable.emplace_back(path, id);
    }
  }
  if (checkout.size() > 5) {
    (void)run_git(checkout, std::nullopt, SYNC_STEP_TIMEOUT, literal_paths_env());
  }
  if (removable.empty()) return;

  GitArgs hash{"-C", dir, "hash-object", "--"};
  for (const auto& entry : removable) hash.push_back(entry.first);
  const auto hashed = run_git(hash, std::nullopt, SYNC_QUICK_TIMEOUT);
  if (!hashed.ok()) return;
  std::string_view ids = hashed.value();
  for (const auto& [path, stashed_id] : removable) {
    const std::size_t end = ids.find('\n');
    const std::string_view current = ids.substr(0, end);
    if (current == stashed_id) {
      std::error_code ignored;
      fs::remove(worktree / fs::path(std::u8string(path.begin(), path.end())), ignored);
    }
    if (end == std::string_view::npos) break;
    ids.remove_prefix(end + 1);
  }
}

void drop_stash_entry(const std::string& dir, const std::string& stash_id) {
  const auto listed =
      run_git({"-C", dir, "stash", "list", "--format=%H"}, std::nullopt, SYNC_QUICK_TIMEOUT);
  if (!listed.ok()) return;
  std::string_view rest = listed.value();
  for (std::size_t index = 0; !rest.empty(); ++index) {
    const std::size_t end = rest.find('\n');
    if (rest.substr(0, end) == stash_id) {
      (void)run_git({"-C", dir, "stash", "drop", "-q", "stash@{" + std::to_string(index) + "}"},
                    std::nullopt, SYNC_QUICK_TIMEOUT);
      return;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<std::string> stash_uncommitted(const fs::path& worktree) {
  const std::string dir = display_path_text(worktree);
  const auto before = stash_top(dir);
  (void)run_git(git_args_with_identity(dir, {"stash", "--include-untracked"}), std::nullopt,
                SYNC_STEP_TIMEOUT);
  auto after = stash_top(dir);
  if (!after || after == before) return std::nullopt;
  return after;
}

bool reapply_stash(const fs::path& worktree, const std::string& stash_id) {
  const std::string dir = display_path_text(worktree);
  const auto applied = run_git(git_args_with_identity(dir, {"stash", "apply", stash_id}),
                               std::nullopt, SYNC_STEP_TIMEOUT);
  if (applied.ok()) {
    drop_stash_entry(dir, stash_id);
    return true;
  }
  undo_partial_apply(worktree, stash_id);
  return false;
}

}  // namespace vesk
