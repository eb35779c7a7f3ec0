// The flat-layout migration: agent files lying directly in the tracked directory are moved
// into the agents' worktrees and committed there.
#include "common/tracked/migrate.h"

#include <cstdio>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "common/tracked/agent_info.h"
#include "vesk/tracked/bootstrap.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/worktree.h"
#include "vesk/veskery.h"
#include "platform/file_info.h"

namespace vesk {
namespace {

// True while migrate_flat_layout runs on this thread: the worktree and commit calls it makes
// reach ensure_tracked_repo, which would otherwise start the migration again inside itself.
thread_local bool migration_running = false;

// Holds migration_running for one run and releases it on every way out, exceptions included.
class MigrationRun {
 public:
  MigrationRun() { migration_running = true; }
  ~MigrationRun() { migration_running = false; }
  MigrationRun(const MigrationRun&) = delete;
  MigrationRun& operator=(const MigrationRun&) = delete;
};

constexpr std::string_view MEMFORMAT_SUFFIX = "-memformat.xml";
constexpr std::string_view LOG_SUFFIX = ".log";
constexpr std::string_view MD_SUFFIX = ".md";

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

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
      print_line("WARNING: cannot stat legacy file " + display_path_text(source) + ": " +
                 info.error().message() + "\n");
      continue;
    }
    switch (info.value().kind) {
      case platform::FileKind::Symlink:
        print_line("WARNING: skipping symlinked legacy file " + display_path_text(source) + "\n");
        break;
      case platform::FileKind::Regular:
        files.push_back(LegacyFile{std::move(source), row.worktree_name});
        break;
      default:
        print_line("WARNING: skipping non-regular legacy file " + display_path_text(source) + "\n");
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
    print_line("WARNING: cannot migrate " + display_path_text(file.source) +
               ": rename failed and copy failed (" + ec.message() + ")\n");
    return false;
  }
  fs::remove(file.source, ec);
  if (ec) {
    print_line("WARNING: copied " + display_path_text(file.source) + " to " +
               display_path_text(target) + " but could not remove legacy: " + ec.message() + "\n");
  }
  return true;
}

std::string migration_message(const std::string& id, bool recovery) {
  std::string message = "migrate: " + id + " \u2014 import legacy flat layout";
  if (recovery) message += " (orphan recovery)";
  return message;
}

// Migrates one agent; true when its migration commit succeeded.
bool migrate_agent(const fs::path& tracked, const std::string& id, bool recovery) {
  const std::vector<LegacyFile> files = legacy_files_of(tracked, id);
  if (files.empty()) return false;

  auto worktree = ensure_worktree(id);
  if (!worktree.ok()) {
    print_line("WARNING: cannot create worktree for " + id + ": " + worktree.error().display() +
               " (skipping migration for this agent)\n");
    return false;
  }

  std::vector<std::string> staged;
  for (const auto& file : files) {
    if (move_into_worktree(file, worktree.value())) staged.emplace_back(file.worktree_name);
  }
  if (staged.empty()) return false;

  if (seed_agent_info(id) || platform::path_exists(agent_info_path(id))) {
    staged.emplace_back("info.json");
  }
  const auto committed =
      commit_in_worktree(id, staged, migration_message(id, recovery), TRACKED_GIT_TIMEOUT);
  if (!committed.ok()) {
    print_line("WARNING: migration commit failed for " + id + ": " + committed.error().display() +
               " (files moved on disk but not committed)\n");
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> legacy_stem(std::string_view file_name) {
  for (const auto suffix : {MEMFORMAT_SUFFIX, LOG_SUFFIX, MD_SUFFIX}) {
    if (file_name.ends_with(suffix)) return file_name.substr(0, file_name.size() - suffix.size());
  }
  return std::nullopt;
}

Result<std::size_t, TrackedError> migrate_flat_layout(bool recovery) {
  if (migration_running) return std::size_t{0};
  const MigrationRun run;

  const fs::path tracked = tracked_dir();

  const fs::path ghost = tracked / ".git";
  if (platform::path_exists(ghost)) {
    std::error_code ec;
    fs::remove_all(ghost, ec);
    if (!ec) {
      print_line("tracked: removed Phase 23-era ghost .git/ at " + slash_path_text(ghost) + "\n");
    } else {
      print_line("WARNING: failed to remove ghost tracked/.git/ at " + slash_path_text(ghost) +
                 ": " + ec.message() + " (continuing)\n");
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
    print_line("migrated " + std::to_string(migrated) + " agents to forked layout\n");
  }
  return migrated;
}

}  // namespace vesk
