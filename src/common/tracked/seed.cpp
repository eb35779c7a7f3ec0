// Creating and seeding the bare seed repository, and pruning it on later use.
//
// A seed is built under a temporary name beside its place and renamed into place only when
// all of it is there, so a kill, a full disk or a missing git never leaves a half-made seed
// that later calls would take for a finished one.
#include "common/tracked/seed.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/time_limit_factor.h"
#include "common/tracked/checkout_pins.h"
#include "common/worktree_link.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/file_lock.h"
#include "vesk/atomic_file.h"
#include "vesk/data_home.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/tracked/git_limits.h"

namespace vesk {

namespace {

// Names of the entries this file keeps beside the seed in the tracked directory. None of them
// ends in a flat-layout suffix, so the migration's scan never takes one for an agent's file.
constexpr std::string_view BUILDING_PREFIX = "seed.tmp.";  // a seed being built
constexpr std::string_view RETIRED_PREFIX = "seed.old.";   // an unfinished seed moved aside
constexpr std::string_view SWAP_LOCK_NAME = "seed.lock";

// A bootstrap runs at most nine commands of TRACKED_GIT_TIMEOUT each after creating its
// directory, so a temporary last changed longer ago than that belongs to a bootstrap that
// was killed. The commands' limits are scaled by the environment's factor, and so is this age.
constexpr auto STALE_TEMPORARY_AGE = 9 * TRACKED_GIT_TIMEOUT;

// Replacing an unfinished seed takes two renames; another process doing the same is waited
// for this long.
constexpr std::chrono::seconds SEED_SWAP_WAIT{10};

// A directory tree removed with everything in it when the object goes away, unless kept.
class ScopedTree {
 public:
  explicit ScopedTree(fs::path path) : path_(std::move(path)) {}
  ~ScopedTree() {
    if (path_.empty()) return;
    (void)platform::remove_tree(path_);
  }
  ScopedTree(const ScopedTree&) = delete;
  ScopedTree& operator=(const ScopedTree&) = delete;

  const fs::path& path() const { return path_; }
  // The tree now lives on under another name (it was renamed): nothing is left to remove.
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

// "<prefix><pid>.<random>": no other process or thread picks the same name.
std::string unique_name(std::string_view prefix) { return std::string(prefix) + unique_tag(); }

// Creates a fresh, empty directory for a seed to be built in, beside the seed.
Result<fs::path, std::error_code> create_building_dir(const fs::path& tracked) {
  for (;;) {
    fs::path dir = tracked / unique_name(BUILDING_PREFIX);
    std::error_code ec;
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) return make_error(ec);
  }
}

// Removes the temporaries of bootstraps that were killed. Best effort: a temporary that
// cannot be judged or removed is left for a later call.
void remove_stale_seed_temporaries(const fs::path& tracked) {
  std::vector<fs::path> stale;
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  for (fs::directory_iterator entries(tracked, ec); !ec && entries != fs::directory_iterator();
       entries.increment(ec)) {
    const std::string name = path_text_lossy(entries->path().filename());
    if (!name.starts_with(BUILDING_PREFIX) && !name.starts_with(RETIRED_PREFIX)) continue;
    const auto info = platform::file_info(entries->path(), platform::LinkMode::NoFollow);
    if (!info.ok() || !info.value().modified) continue;
    if (now - *info.value().modified > scaled_time_limit(STALE_TEMPORARY_AGE))
      stale.push_back(entries->path());
  }
  for (const fs::path& path : stale) {
    (void)platform::remove_tree(path);
  }
}

// True for a missing directory and an empty one; false for anything else, also when it
// cannot be read.
bool missing_or_empty_dir(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (status.type() == fs::file_type::not_found) return true;
  if (ec || status.type() != fs::file_type::directory) return false;
  const bool empty = fs::is_empty(dir, ec);
  return !ec && empty;
}

// True when the seed's packed-refs names any branch (or cannot be read).
bool packed_refs_hold_a_branch(const fs::path& seed) {
  const fs::path packed = seed / "packed-refs";
  if (!platform::path_exists(packed)) return false;
  const auto text = platform::read_whole_file(packed);
  return !text.ok() || text.value().find(" refs/heads/") != std::string::npos;
}

// Whether the seed at `seed` is to be used as it is. A seed is replaced only when it is
// clearly what a cut-short bootstrap leaves, with or without HEAD: no branch, so no
// worktree could ever be made from it, and no linked worktree. Everything else, refs kept
// in a form not read here included, is kept; a seed with main is the common case.
bool seed_in_use(const fs::path& seed) {
  if (platform::path_exists(seed / "refs" / "heads" / "main")) return true;
  return !missing_or_empty_dir(seed / "refs" / "heads") || packed_refs_hold_a_branch(seed) ||
         !missing_or_empty_dir(seed / "worktrees");
}

// The nine commands that make the bare repository at `dir` hold the seed commit on main, with
// its checkouts pinned. Stops at the first failure.
Result<void, TrackedError> seed_repository(const fs::path& dir) {
  const auto in_seed = [&dir](const GitArgs& args,
                              const GitOptions& options) -> Result<std::string, TrackedError> {
    auto result = run_git(dir, args, options);
    if (!result.ok()) return make_error(tracked_error_from_git(result.error()));
    return std::move(result).value();
  };

  // "--" keeps a data home whose text begins with "-" (a relative ZEM_HOME) from being read
  // as an option.
  auto created =
      run_git({"init", "--bare", "--", path_argument(dir)}, std::nullopt, TRACKED_GIT_TIMEOUT);
  if (!created.ok()) return make_error(tracked_error_from_git(created.error()));
  for (const GitArgs& args : {
           GitArgs{"config", "gc.worktreePruneExpire", "never"},
           GitArgs{"config", "core.autocrlf", "false"},
           GitArgs{"config", "core.eol", "lf"},
       }) {
    auto done = in_seed(args, {.limit = TRACKED_GIT_TIMEOUT});
    if (!done.ok()) return make_error(std::move(done).error());
  }
  auto pinned = pin_new_seed_checkouts(dir);
  if (!pinned.ok()) return pinned;

  // Empty input gives the empty tree; "-w" stores it, so the seed commit's tree is in the
  // object store and fsck finds nothing missing.
  auto tree = in_seed({"hash-object", "-w", "-t", "tree", "--stdin"},
                      {.limit = TRACKED_GIT_TIMEOUT, .input = std::string()});
  if (!tree.ok()) return make_error(std::move(tree).error());

  // The environment outranks the "-c" identity in git, so it is pinned too: a user's
  // GIT_AUTHOR_* or GIT_COMMITTER_* must not make this machine's seed commit differ.
  const EnvOverrides seed_commit_env = {
      {"GIT_AUTHOR_NAME", COMMIT_IDENTITY.name},      {"GIT_AUTHOR_EMAIL", COMMIT_IDENTITY.email},
      {"GIT_AUTHOR_DATE", SEED_COMMIT_DATE},          {"GIT_COMMITTER_NAME", COMMIT_IDENTITY.name},
      {"GIT_COMMITTER_EMAIL", COMMIT_IDENTITY.email}, {"GIT_COMMITTER_DATE", SEED_COMMIT_DATE},
  };
  auto commit =
      in_seed({"commit-tree", tree.value(), "-m", SEED_COMMIT_SUBJECT},
              {.limit = TRACKED_GIT_TIMEOUT, .env = seed_commit_env, .commit_identity = true});
  if (!commit.ok()) return make_error(std::move(commit).error());

  for (const GitArgs& args : {
           GitArgs{"update-ref", "refs/heads/main", commit.value()},
           GitArgs{"symbolic-ref", "HEAD", "refs/heads/main"},
       }) {
    auto done = in_seed(args, {.limit = TRACKED_GIT_TIMEOUT});
    if (!done.ok()) return make_error(std::move(done).error());
  }
  return {};
}

// Moves the unfinished seed in the way aside and the built one into its place. Only this
// step ever moves a seed away, and it does so under a lock after judging the seed again, so
// it never takes away a finished seed that another bootstrap has just put in place.
Result<void, std::error_code> replace_unfinished_seed(ScopedTree& built, const fs::path& seed) {
  const fs::path tracked = seed.parent_path();
  // Declared before the lock, so the old seed is removed after the lock is let go.
  ScopedTree retired(tracked / unique_name(RETIRED_PREFIX));
  auto lock = platform::FileLock::acquire_within(tracked / SWAP_LOCK_NAME, SEED_SWAP_WAIT);
  if (!lock.ok()) return make_error(lock.error());
  if (!lock.value()) {
    return make_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }

  if (seed_in_use(seed)) return {};  // another bootstrap replaced it meanwhile
  std::error_code ec;
  fs::rename(seed, retired.path(), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return make_error(ec);
  fs::rename(built.path(), seed, ec);
  if (!ec) {
    built.keep();
    return {};
  }
  // A first bootstrap may have filled the place this one just cleared.
  if (seed_in_use(seed)) return {};
  return make_error(ec);
}

// Puts the built seed at `seed`, unless a concurrent bootstrap got there first, in which
// case its seed is used and the built one is removed with `built`.
Result<void, std::error_code> move_into_place(ScopedTree& built, const fs::path& seed) {
  // A rename succeeds only where there is nothing, or an empty directory, so it can never
  // overwrite another bootstrap's finished seed.
  std::error_code ec;
  fs::rename(built.path(), seed, ec);
  if (!ec) {
    built.keep();
    return {};
  }
  if (seed_in_use(seed)) return {};
  return replace_unfinished_seed(built, seed);
}

}  // namespace

Result<Seed, TrackedError> bootstrap_seed() {
  const fs::path seed = seed_dir();
  const fs::path tracked = seed.parent_path();
  remove_stale_seed_temporaries(tracked);

  // A seed in use is left as it is: the links of the other agents' worktrees and git's
  // worktree list are mended when a worktree is added, so a command costs the same however
  // many agents the home holds. Only a seed an older version made gets its checkouts pinned,
  // once.
  if (seed_in_use(seed)) {
    pin_seed_checkouts(seed);
    return Seed{seed, true};
  }

  // Whatever is in the way is replaced below, but never a file that is not ours.
  std::error_code ec;
  const fs::file_status status = fs::status(seed, ec);
  if (fs::exists(status) && !fs::is_directory(status)) {
    return make_error(TrackedError::io(std::make_error_code(std::errc::not_a_directory)));
  }
  // A seed that an earlier bootstrap left unfinished counts as having existed before, as
  // it always has for the migration.
  const bool seed_existed = platform::path_exists(seed / "HEAD");

  auto building = create_building_dir(tracked);
  if (!building.ok()) return make_error(TrackedError::io(building.error()));
  ScopedTree built(std::move(building).value());

  auto seeded = seed_repository(built.path());
  if (!seeded.ok()) return make_error(std::move(seeded).error());
  auto placed = move_into_place(built, seed);
  if (!placed.ok()) return make_error(TrackedError::io(placed.error()));
  return Seed{seed, seed_existed};
}

}  // namespace vesk
