// Creating and seeding the bare seed repository, and pruning it on later use.
#include "common/tracked/bootstrap.h"

#include <optional>
#include <string>
#include <system_error>

#include "common/git.h"
#include "common/tracked/migrate.h"
#include "common/veskery.h"
#include "platform/file_info.h"

namespace vesk {

const CommitIdentity COMMIT_IDENTITY{"user.name=zem-bootstrap",
                                     "user.email=zem-bootstrap@localhost", "zem-bootstrap",
                                     "zem-bootstrap@localhost"};

Result<std::filesystem::path, TrackedError> ensure_tracked_repo() {
  std::filesystem::path seed = seed_dir();
  const std::string seed_text = display_path_text(seed);

  if (platform::path_exists(seed / "HEAD")) {
    // Bootstrapped before (possibly only partly): keep git's worktree list current and go
    // on; neither step may fail the caller.
    (void)run_git({"-C", seed_text, "worktree", "prune"}, std::nullopt, PRUNE_TIMEOUT);
    (void)migrate_flat_layout(true);
    return seed;
  }

  std::error_code ec;
  std::filesystem::create_directories(seed, ec);
  if (ec) return make_error(TrackedError::io(ec));

  const auto run = [&](const GitArgs& args, const std::optional<std::string>& input = std::nullopt,
                       const EnvOverrides& env = {}) -> Result<std::string, TrackedError> {
    auto result = run_git(args, input, TRACKED_GIT_TIMEOUT, env);
    if (!result.ok()) return make_error(tracked_error_from_git(result.error()));
    return std::move(result).value();
  };

  // "--" keeps a data home whose text begins with "-" (a relative ZEM_HOME) from being read
  // as an option.
  for (const GitArgs& args : {
           GitArgs{"init", "--bare", "--", seed_text},
           GitArgs{"-C", seed_text, "config", "gc.worktreePruneExpire", "never"},
           GitArgs{"-C", seed_text, "config", "core.autocrlf", "false"},
           GitArgs{"-C", seed_text, "config", "core.eol", "lf"},
       }) {
    auto done = run(args);
    if (!done.ok()) return make_error(std::move(done).error());
  }

  // Empty input gives the empty tree; "-w" stores it, so the seed commit's tree is in the
  // object store and fsck finds nothing missing.
  auto tree = run({"-C", seed_text, "hash-object", "-w", "-t", "tree", "--stdin"}, std::string());
  if (!tree.ok()) return make_error(std::move(tree).error());

  // The environment outranks the "-c" identity in git, so it is pinned too: a user's
  // GIT_AUTHOR_* or GIT_COMMITTER_* must not make this machine's seed commit differ.
  const EnvOverrides seed_commit_env = {
      {"GIT_AUTHOR_NAME", COMMIT_IDENTITY.name},      {"GIT_AUTHOR_EMAIL", COMMIT_IDENTITY.email},
      {"GIT_AUTHOR_DATE", SEED_COMMIT_DATE},          {"GIT_COMMITTER_NAME", COMMIT_IDENTITY.name},
      {"GIT_COMMITTER_EMAIL", COMMIT_IDENTITY.email}, {"GIT_COMMITTER_DATE", SEED_COMMIT_DATE},
  };
  auto commit =
      run({"-C", seed_text, "-c", COMMIT_IDENTITY.name_override, "-c",
           COMMIT_IDENTITY.email_override, "commit-tree", tree.value(), "-m", "init: tracked seed"},
          std::nullopt, seed_commit_env);
  if (!commit.ok()) return make_error(std::move(commit).error());

  for (const GitArgs& args : {
           GitArgs{"-C", seed_text, "update-ref", "refs/heads/main", commit.value()},
           GitArgs{"-C", seed_text, "symbolic-ref", "HEAD", "refs/heads/main"},
       }) {
    auto done = run(args);
    if (!done.ok()) return make_error(std::move(done).error());
  }

  (void)migrate_flat_layout(false);
  return seed;
}

}  // namespace vesk
