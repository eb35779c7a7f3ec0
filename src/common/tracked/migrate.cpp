// The flat-layout migration: agent files lying directly in the tracked directory are moved
// into the agents' worktrees and committed there.
#include "common/tracked/migrate.h"

#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/stderr_line.h"
#include "base/text.h"
#include "common/sync/rebase_recovery.h"
#include "common/tracked/agent_info.h"
#include "common/tracked/seed.h"
#include "common/tracked/worktree_add.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/sync.h"
#include "vesk/tracked/commit_files.h"
#include "vesk/tracked/git_limits.h"
#include "vesk/tracked/locks.h"

namespace vesk {
namespace {

bool is_excluded_stem(std::string_view stem) {
  for (const auto excluded : EXCLUDED_STEMS) {
    if (stem == excluded) return true;
  }
  return false;
}

// The agent ids named by flat-layout files in the tracked directory, in ascending byte order.
Result<std::set<std::string>, TrackedError> scan_agent_ids(const fs::path& tracked) {
  std::error_code ec;
  fs::directory_iterator entries(tracked, ec);
  if (ec) return make_error(TrackedError::io(ec));
  std::set<std::string> ids;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    const fs::file_status status = entries->symlink_status(type_ec);
    if (type_ec) continue;
    if (status.type() != fs::file_type::regular && status.type() != fs::file_type::symlink) {
      continue;
    }
    const auto name = path_text(entries->path().filename());
    if (!name) continue;
    const auto stem = legacy_stem(*name);
    if (!stem || is_excluded_stem(*stem) || !is_valid_id(*stem)) continue;
    ids.emplace(*stem);
  }
  return ids;
}

struct LegacyFile {
  fs::path source;
  std::string_view worktree_name;
};

// The id's flat-layout files that are regular files, in LEGACY_FILE_MAP order; links and
// other kinds are reported and left alone.
std::vector<LegacyFile> legacy_files_of(const fs::path& tracked, const std::string& id) {
  std::vector<LegacyFile> files;
  for (const auto& row : LEGACY_FILE_MAP) {
    fs::path source = tracked / (id + std::string(row.suffix));
    if (!platform::path_exists(source)) continue;
    const auto info = platform::file_info(source, platform::LinkMode::NoFollow);
    if (!info.ok()) {
      write_stderr_line("WARNING: cannot stat legacy file " + display_path_text(source) + ": " +
                        info.error().message() + "\n");
      continue;
    }
    switch (info.value().kind) {
      case platform::FileKind::Symlink:
        write_stderr_line("WARNING: skipping symlinked legacy file " + display_path_text(source) +
                          "\n");
        break;
      case platform::FileKind::Regular:
        files.push_back(LegacyFile{std::move(source), row.worktree_name});
        break;
      default:
        write_stderr_line("WARNING: skipping non-regular legacy file " + display_path_text(source) +
                          "\n");
    }
  }
  return files;
}

// Moves one file into the worktree: rename, or copy and delete when renaming fails. True
// when the file is now in the worktree and should be staged.
bool move_into_worktree(const LegacyFile& file, const fs::path& worktree) {
  const fs::path target = worktree / file.worktree_name;
  std::error_code ec;
  fs::rename(file.source, target, ec);
  if (!ec) return true;

  fs::copy_file(file.source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    write_stderr_line("WARNING: cannot migrate " + display_path_text(file.source) +
                      ": rename failed and copy failed (" + ec.message() + ")\n");
    return false;
  }
  fs::remove(file.source, ec);
  if (ec) {
    write_stderr_line("WARNING: copied " + display_path_text(file.source) + " to " +
                      display_path_text(target) + " but could not remove legacy: " + ec.message() +
                      "\n");
  }
  return true;
}

std::string migration_message(const std::string& id, bool recovery) {
  std::string message = "migrate: " + id + " \u2014 import legacy flat layout";
  if (recovery) message += " (orphan recovery)";
  return message;
}

// The agent's worktree, held under its lock, made as ensure_worktree makes it (with the origin
// wired) but on a seed bootstrapped without migrating: the migration is what runs now.
struct LockedWorktree {
  AgentLock lock;
  fs::path dir;
};
Result<LockedWorktree, TrackedError> lock_agent_worktree(const std::string& id) {
  auto lock = lock_agent(id);
  if (!lock.ok()) return make_error(std::move(lock).error());
  auto seed = bootstrap_seed();
  if (!seed.ok()) return make_error(std::move(seed).error());
  auto worktree = link_worktree(seed.value().dir, agent_worktree_place(id));
  if (!worktree.ok()) return make_error(std::move(worktree).error());
  ensure_origin_remote(worktree.value());
  return LockedWorktree{std::move(lock).value(), std::move(worktree).value()};
}

// Migrates one agent under its lock; true when its migration commit succeeded.
bool migrate_agent(const fs::path& tracked, const std::string& id, bool recovery) {
  const std::vector<LegacyFile> files = legacy_files_of(tracked, id);
  if (files.empty()) return false;

  auto locked = lock_agent_worktree(id);
  if (!locked.ok()) {
    write_stderr_line("WARNING: cannot create worktree for " + id + ": " +
                      locked.error().display() + " (skipping migration for this agent)\n");
    return false;
  }
  const fs::path& worktree = locked.value().dir;

  std::vector<std::string> staged;
  for (const auto& file : files) {
    if (move_into_worktree(file, worktree)) staged.emplace_back(file.worktree_name);
  }
  if (staged.empty()) return false;

  if (seed_agent_info(id) || platform::path_exists(agent_info_path(id))) {
    staged.emplace_back("info.json");
  }
  // A rebase left half-way has the branch detached: a commit made now would be thrown away by
  // the next abort.
  (void)recover_interrupted_rebase(worktree);
  const auto committed =
      commit_files(worktree, staged, migration_message(id, recovery), false, TRACKED_GIT_TIMEOUT);
  if (!committed.ok()) {
    write_stderr_line("WARNING: migration commit failed for " + id + ": " +
                      committed.error().display() + " (files moved on disk but not committed)\n");
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> legacy_stem(std::string_view file_name) {
  for (const auto& row : LEGACY_FILE_MAP) {
    if (file_name.ends_with(row.suffix)) {
      return file_name.substr(0, file_name.size() - row.suffix.size());
    }
  }
  return std::nullopt;
}

Result<std::size_t, TrackedError> migrate_flat_layout(bool recovery) {
  const fs::path tracked = tracked_dir();

  const fs::path ghost = tracked / ".git";
  if (platform::path_exists(ghost)) {
    const std::error_code ec = platform::remove_tree(ghost);
    if (!ec) {
      write_stderr_line("tracked: removed Phase 23-era ghost .git/ at " + slash_path_text(ghost) +
                        "\n");
    } else {
      write_stderr_line("WARNING: failed to remove ghost tracked/.git/ at " +
                        slash_path_text(ghost) + ": " + ec.message() + " (continuing)\n");
    }
  }

  auto ids = scan_agent_ids(tracked);
  if (!ids.ok()) {
    // A tracked directory that is not there holds nothing to migrate.
    if (ids.error().io_error() == std::errc::no_such_file_or_directory) return std::size_t{0};
    return make_error(std::move(ids).error());
  }

  std::size_t migrated = 0;
  for (const auto& id : ids.value()) {
    if (migrate_agent(tracked, id, recovery)) ++migrated;
  }
  if (migrated > 0) {
    write_stderr_line("migrated " + std::to_string(migrated) + " agents to forked layout\n");
  }
  return migrated;
}

}  // namespace vesk
