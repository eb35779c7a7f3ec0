// The rebase of a pull, done in a detached scratch worktree. The agents' text files keep both
// sides' lines (union merge); every other conflict stops the rebase and is settled for the
// local side, recorded in the replayed commit, so a pull never stops half-way for good and
// every settled file is known from what the rebase did.
#include "common/sync/scratch_rebase.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "common/git_dir.h"
#include "common/sync/rebase_recovery.h"
#include "common/sync/settled_trailer.h"
#include "common/sync/sync_git.h"
#include "common/worktree_add_lock.h"
#include "common/worktree_link.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "vesk/atomic_file.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/stamp.h"
#include "vesk/sync_limits.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// More rounds than any pull has local commits; a rebase that keeps stopping after that is
// given up rather than looped on.
constexpr int MAX_SETTLE_ROUNDS = 1000;

// Removes a scratch worktree as `git worktree remove --force` does, without a git: its
// directory, then its entry in the seed, which its ".git" names (and which names it back).
// False, with nothing removed, when the two do not name each other as a worktree git made.
bool remove_by_hand(const fs::path& scratch) {
  const auto entry = worktree_git_dir(scratch);
  if (!entry || entry->parent_path().filename() != "worktrees") return false;
  const auto back = platform::read_whole_file(*entry / "gitdir");
  if (!back.ok()) return false;
  std::error_code ec;
  if (!fs::equivalent(path_from_text(trim_white_space(back.value())), scratch / ".git", ec) || ec) {
    return false;
  }
  fs::remove_all(scratch, ec);
  if (ec) return false;
  fs::remove_all(*entry, ec);
  return !ec;
}

// Links a scratch worktree without a checkout, detached at `commit`, as `git worktree add
// --detach --no-checkout` does, without a git: the seed's entry for it (HEAD at the commit
// from the start, where git first writes a placeholder, then the repository and worktree it
// links), then the worktree's ".git" naming the entry. The entry's name holds a dot, which no
// agent's or project's does. False, with nothing left behind, when any of it cannot be
// written or the place is taken. REQUIRES: the worktree-add lock is held.
bool link_scratch_by_hand(const fs::path& worktree, const fs::path& scratch,
                          std::string_view branch, const std::string& commit) {
  const auto git_dir = worktree_git_dir(worktree);
  if (!git_dir || commit.empty()) return false;
  const fs::path common = common_git_dir(*git_dir);
  const fs::path entry = common / "worktrees" / path_from_text("pull." + std::string(branch));
  std::error_code ec;
  if (fs::exists(entry, ec) || fs::exists(scratch, ec)) return false;
  const fs::path absolute_scratch = fs::absolute(scratch, ec);
  const fs::path absolute_entry = fs::absolute(entry, ec);
  if (ec) return false;
  const auto undo = [&] {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    fs::remove_all(entry, ignored);
    return false;
  };
  if (!fs::create_directories(entry, ec) || ec) return undo();
  if (!fs::create_directories(scratch, ec) || ec) return undo();
  const bool written =
      write_atomic(entry / "HEAD", commit + "\n").ok() &&
      write_atomic(entry / "commondir", "../..\n").ok() &&
      write_atomic(entry / "gitdir", slash_path_text(absolute_scratch / ".git") + "\n").ok() &&
      write_atomic(scratch / ".git", "gitdir: " + slash_path_text(absolute_entry) + "\n").ok();
  return written || undo();
}

// Removes the scratch worktree when the rebase is done, whatever happened.
class ScratchWorktree {
 public:
  ScratchWorktree(fs::path worktree, fs::path scratch)
      : worktree_(std::move(worktree)), scratch_(std::move(scratch)) {}
  ~ScratchWorktree() { remove(worktree_, scratch_); }
  ScratchWorktree(const ScratchWorktree&) = delete;
  ScratchWorktree& operator=(const ScratchWorktree&) = delete;

  const fs::path& path() const { return scratch_; }

  static void remove(const fs::path& worktree, const fs::path& scratch) {
    if (remove_by_hand(scratch)) return;
    // Twice forced: also a worktree that git still holds locked as "initializing".
    const auto removed =
        run_git(worktree, {"worktree", "remove", "--force", "--force", path_argument(scratch)},
                {.limit = SYNC_STEP_TIMEOUT});
    if (removed.ok() && !platform::path_exists(scratch)) return;
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    // The other agents' links first: a prune drops the entry of any whose link is broken.
    mend_links_then_prune(seed_dir());
  }

 private:
  fs::path worktree_;
  fs::path scratch_;
};

// The agents' line-oriented text files keep both sides' lines where two machines changed
// the same place (git's union merge); every other file goes to the local side. Given to the
// rebase as core.attributesFile, the lowest of git's attribute sources, so an agent's own
// committed .gitattributes wins over it.
constexpr std::string_view MERGE_ATTRIBUTES =
    "*.md merge=union\n"
    "*.txt merge=union\n"
    "*.log merge=union\n";

// The attributes file in the tracked directory, written when missing or different; absent
// when it cannot be written (the rebase then settles every conflict for the local side).
std::optional<fs::path> merge_attributes_file() {
  const fs::path path = tracked_dir() / "merge-attributes";
  const auto current = platform::read_whole_file(path);
  if (current.ok() && current.value() == MERGE_ATTRIBUTES) return path;
  if (!write_atomic(path, MERGE_ATTRIBUTES).ok()) return std::nullopt;
  return path;
}

// The rebase's environment: no editor, the merge attributes above, and for a sparse scratch
// worktree its sparse checkout (for this worktree only: the seed's configuration is shared).
EnvOverrides rebase_env(const std::optional<fs::path>& attributes, bool sparse) {
  EnvOverrides env = no_editor_env();
  std::vector<std::pair<std::string, std::string>> config;
  if (attributes) config.emplace_back("core.attributesFile", path_argument(*attributes));
  if (sparse) config.emplace_back("core.sparseCheckout", "true");
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(config.size()));
  for (std::size_t i = 0; i < config.size(); ++i) {
    env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), config[i].first);
    env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), config[i].second);
  }
  return env;
}

// A path as a sparse-checkout pattern that matches it and nothing else: anchored, with the
// characters the pattern syntax gives a meaning escaped.
std::string literal_pattern(std::string_view path) {
  std::string pattern = "/";
  for (const char c : path) {
    if (c == '*' || c == '?' || c == '[' || c == '\\' || c == ' ' || c == '!' || c == '#') {
      pattern += '\\';
    }
    pattern += c;
  }
  return pattern;
}

// The sparse-checkout patterns of a rebase of local_tip onto upstream: the files the local
// commits touch (the only ones the replay merges or settles) and every .gitattributes. Absent
// when git cannot tell (histories that share nothing) or a name cannot be a pattern.
std::optional<std::string> sparse_patterns(const fs::path& worktree, const std::string& upstream,
                                           const std::string& local_tip) {
  const auto touched =
      run_git(worktree, {"diff", "--name-only", "--no-renames", "-z", upstream + "..." + local_tip},
              {.limit = SYNC_STEP_TIMEOUT});
  if (!touched.ok()) return std::nullopt;
  std::string patterns = ".gitattributes\n";
  for (const std::string& path : nul_fields(touched.value())) {
    if (path.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    patterns += literal_pattern(path) + "\n";
  }
  return patterns;
}

// Fills a scratch worktree made without a checkout: only the patterns' files when given and
// they can be set, else all of them. Whether the checkout is sparse.
Result<bool, GitError> check_out_scratch(const fs::path& scratch,
                                         const std::optional<std::string>& patterns) {
  bool sparse = false;
  if (patterns) {
    if (const auto git_dir = worktree_git_dir(scratch)) {
      std::error_code ignored;
      fs::create_directories(*git_dir / "info", ignored);
      sparse = write_atomic(*git_dir / "info" / "sparse-checkout", *patterns).ok();
    }
  }
  auto filled = run_git(scratch, {"read-tree", "-mu", "HEAD"},
                        {.limit = SYNC_STEP_TIMEOUT, .env = rebase_env(std::nullopt, sparse)});
  if (!filled.ok()) return make_error(std::move(filled).error());
  return sparse;
}

// The stages an unmerged path has in a stopped rebase: 1 the common base, 2 the side being
// rebased onto (the remote's), 3 the commit being replayed (this machine's).
struct UnmergedPath {
  std::string path;
  bool base = false;
  bool upstream = false;
  bool local = false;
};

std::vector<UnmergedPath> unmerged_paths(const fs::path& dir) {
  const auto listed = run_git(dir, {"ls-files", "--unmerged", "-z"}, {.limit = SYNC_STEP_TIMEOUT});
  std::vector<UnmergedPath> paths;
  if (!listed.ok()) return paths;
  for (const std::string& entry : nul_fields(listed.value())) {
    // "<mode> <id> <stage>\t<path>"
    const std::size_t tab = entry.find('\t');
    if (tab == std::string::npos || tab < 1) continue;
    std::string path = entry.substr(tab + 1);
    if (paths.empty() || paths.back().path != path) paths.push_back({std::move(path)});
    const char stage = entry[tab - 1];
    (stage == '1'   ? paths.back().base
     : stage == '2' ? paths.back().upstream
                    : paths.back().local) = true;
  }
  return paths;
}

// The temporary files `checkout-index --temp` wrote for one path's stages, removed on scope
// exit; "." stands for a stage the path lacks.
struct StageFiles {
  fs::path dir;
  std::string base, upstream, local;
  ~StageFiles() {
    std::error_code ignored;
    for (const std::string* name : {&base, &upstream, &local}) {
      if (!name->empty() && *name != ".") fs::remove(dir / *name, ignored);
    }
  }
};

// Merges one content conflict as `-X theirs` would: hunks both sides changed go to the local
// side, the remote's other hunks stay. False when git cannot (a binary file): the caller then
// takes the local version whole.
bool merge_for_local_side(const fs::path& dir, const UnmergedPath& path) {
  const auto written =
      run_git(dir, {"checkout-index", "--stage=all", "--temp", "-z", "--", path.path},
              {.limit = SYNC_STEP_TIMEOUT, .env = literal_paths_env()});
  if (!written.ok()) return false;
  // "<base> <upstream> <local>\t<path>"
  const std::string& line = written.value();
  const std::size_t tab = line.find('\t');
  if (tab == std::string::npos) return false;
  const std::vector<std::string_view> names =
      split_text(std::string_view(line).substr(0, tab), ' ');
  if (names.size() != 3) return false;
  StageFiles stages{dir, std::string(names[0]), std::string(names[1]), std::string(names[2])};
  std::string base_name = stages.base;
  const fs::path empty = dir / ".vesk-empty-base";
  if (base_name == ".") {
    if (!platform::write_file_synced(empty, "", platform::CreateMode::CreateOrTruncate).ok()) {
      return false;
    }
    base_name = ".vesk-empty-base";
  }
  const auto merged = run_git_status(
      dir, {"merge-file", "--theirs", "-p", "--", stages.upstream, base_name, stages.local},
      {.limit = SYNC_STEP_TIMEOUT});
  std::error_code ignored;
  fs::remove(empty, ignored);
  if (!merged.ok() || merged.value().exit_code != 0) return false;
  return platform::write_file_synced(dir / path_from_text(path.path), merged.value().out,
                                     platform::CreateMode::CreateOrTruncate)
      .ok();
}

// Settles every unmerged path of a stopped rebase for the commit being replayed: hunks both
// sides changed go to it, a file it deleted is removed, a binary file is taken whole. The
// settled paths, or nullopt when there was nothing to settle or git refused.
std::optional<std::vector<std::string>> settle_for_local_side(const fs::path& dir) {
  const std::vector<UnmergedPath> unmerged = unmerged_paths(dir);
  if (unmerged.empty()) return std::nullopt;

  std::vector<std::string> whole;   // the local version taken as it is
  std::vector<std::string> staged;  // every path that stays, merged or whole
  std::vector<std::string> removed;
  std::vector<std::string> settled;
  for (const UnmergedPath& path : unmerged) {
    settled.push_back(path.path);
    if (!path.local) {
      removed.push_back(path.path);
      continue;
    }
    if (!path.upstream || !merge_for_local_side(dir, path)) whole.push_back(path.path);
    staged.push_back(path.path);
  }
  // One git for each step that has paths to name.
  const auto run_on = [&dir](GitArgs args, const std::vector<std::string>& paths) {
    if (paths.empty()) return true;
    args.insert(args.end(), paths.begin(), paths.end());
    return run_git(dir, args, {.limit = SYNC_STEP_TIMEOUT, .env = literal_paths_env()}).ok();
  };
  const bool done = run_on({"checkout", "--theirs", "--"}, whole) &&
                    run_on({"add", "--"}, staged) &&
                    run_on({"rm", "-q", "--ignore-unmatch", "--"}, removed);
  if (!done) return std::nullopt;
  return settled;
}

// Commits the settled state of a stopped rebase with its message and a Settled trailer per
// file, so the record travels with the commit; the rebase then goes on.
Result<void, GitError> commit_settled(const fs::path& dir, const std::vector<std::string>& paths,
                                      const std::string& other, const GitOptions& options) {
  const auto git_dir = worktree_git_dir(dir);
  std::string message;
  if (git_dir) {
    if (auto read = platform::read_whole_file(*git_dir / "rebase-merge" / "message"); read.ok()) {
      message = std::move(read).value();
    }
  }
  if (trim_white_space(message).empty()) message = "settled conflicts\n";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  message += "\n";
  // A trailer is one line, whatever the machine calls itself.
  std::string machine = machine_name();
  std::replace_if(
      machine.begin(), machine.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  for (const std::string& path : paths) {
    // A trailer is one line: a name with a line break is told only by this machine.
    if (path.find('\n') == std::string::npos && path.find('\r') == std::string::npos) {
      message += format_settled_trailer({path, machine, other}) + "\n";
    }
  }
  GitOptions commit_options = options;
  commit_options.input = message;
  auto committed =
      run_git(dir, {"commit", "-q", "--no-verify", "--allow-empty", "-F", "-"}, commit_options);
  if (!committed.ok()) return make_error(std::move(committed).error());
  return {};
}

}  // namespace

fs::path scratch_worktree_path(std::string_view branch) {
  return tracked_dir() / "pulls" / path_from_text(branch);
}

void remove_scratch_worktree(const fs::path& worktree, std::string_view branch) {
  const fs::path scratch = scratch_worktree_path(branch);
  if (platform::path_exists(scratch)) ScratchWorktree::remove(worktree, scratch);
}

Result<RebasedTip, GitError> rebase_in_scratch(const fs::path& worktree, std::string_view branch,
                                               const std::string& local_tip,
                                               const std::string& upstream,
                                               ScratchCheckout checkout, UpstreamCopies copies) {
  remove_scratch_worktree(worktree, branch);

  RebasedTip rebased;
  const std::optional<std::string> patterns = checkout == ScratchCheckout::Sparse
                                                  ? sparse_patterns(worktree, upstream, local_tip)
                                                  : std::nullopt;
  const fs::path scratch_path = scratch_worktree_path(branch);
  std::error_code ignored;
  fs::create_directories(scratch_path.parent_path(), ignored);
  auto added = [&]() -> Result<std::string, GitError> {
    const auto add_lock = hold_worktree_add_lock(tracked_dir());
    if (link_scratch_by_hand(worktree, scratch_path, branch, local_tip)) return std::string();
    return run_git(worktree,
                   {"worktree", "add", "--detach", "--no-checkout", "--quiet",
                    path_argument(scratch_path), local_tip},
                   {.limit = SYNC_STEP_TIMEOUT});
  }();
  const ScratchWorktree scratch(worktree, scratch_path);
  if (!added.ok()) return make_error(std::move(added).error());
  const fs::path& scratch_dir = scratch.path();
  auto filled = check_out_scratch(scratch_dir, patterns);
  if (!filled.ok()) return make_error(std::move(filled).error());

  const GitOptions rebase_options{.limit = SYNC_STEP_TIMEOUT,
                                  .env = rebase_env(merge_attributes_file(), filled.value()),
                                  .commit_identity = true};
  // The machine's git configuration must not change what a pull does: no hooks, no
  // autosquash, and no other branch moved along. No strategy option: a conflict the union
  // merge does not settle stops the rebase, so that what was settled is known and recorded.
  GitArgs rebase{"rebase", "--no-verify", "--no-autosquash", "--no-update-refs"};
  if (copies == UpstreamCopies::NoneFound) rebase.emplace_back("--reapply-cherry-picks");
  rebase.push_back(upstream);
  auto step = run_git(scratch_dir, rebase, rebase_options);
  for (int round = 0; !step.ok() && round < MAX_SETTLE_ROUNDS; ++round) {
    if (step.error().kind != GitErrorKind::NonZero || !rebase_in_progress(scratch_dir)) break;
    // The side the replayed commit is merged onto holds the other version.
    auto onto = run_git(scratch_dir, {"rev-parse", "HEAD"}, {.limit = SYNC_QUICK_TIMEOUT});
    if (!onto.ok()) break;
    const auto settled = settle_for_local_side(scratch_dir);
    if (!settled) break;
    if (auto committed = commit_settled(scratch_dir, *settled, onto.value(), rebase_options);
        !committed.ok()) {
      step = make_error(std::move(committed).error());
      break;
    }
    for (const std::string& path : *settled) {
      // A file settled again in a later commit keeps the first other version: the remote's.
      const bool listed = std::any_of(rebased.settled.begin(), rebased.settled.end(),
                                      [&](const SettledFile& file) { return file.path == path; });
      if (!listed) rebased.settled.push_back({path, onto.value()});
    }
    step = run_git(scratch_dir, {"rebase", "--continue"}, rebase_options);
  }
  if (!step.ok()) return make_error(std::move(step).error());

  // The rebase leaves the scratch worktree's HEAD detached at the new tip, in its HEAD file.
  if (auto tip = head_commit_from_files(scratch_dir)) {
    rebased.commit = std::move(*tip);
    return rebased;
  }
  auto tip = run_git(scratch_dir, {"rev-parse", "HEAD"}, {.limit = SYNC_QUICK_TIMEOUT});
  if (!tip.ok()) return make_error(std::move(tip).error());
  rebased.commit = std::move(tip).value();
  return rebased;
}

}  // namespace vesk
