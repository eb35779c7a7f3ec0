// The data home, and the paths and branch names under it.
#include "vesk/data_home.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/env.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/file_mode.h"
#include "platform/file_owner.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

// Creates `dir` with its parents unless something (of any kind) is already there.
void ensure_directory(const fs::path& dir, std::string_view fatal_message) {
  if (platform::path_exists(dir)) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Another process may have created it in the meantime; that is success too.
  if (ec && !platform::path_exists(dir)) {
    throw DataHomeFatal(std::string(fatal_message) + ": " + display_path_text(dir) + ": " +
                        ec.message());
  }
}

[[noreturn]] void unusable(const fs::path& path, std::string_view cause) {
  throw DataHomeFatal(std::string(DATA_HOME_UNUSABLE) + ": " + display_path_text(path) + ": " +
                      std::string(cause));
}

// A home that exists but cannot work stops here, with its real cause, rather than later
// with the error of whichever file happened to be written first.
void check_usable(const fs::path& home) {
  const auto info = platform::file_info(home, platform::LinkMode::Follow);
  if (info.ok() && info.value().kind != platform::FileKind::Directory) {
    unusable(home, "not a directory");
  }
  if (const std::error_code denied = platform::directory_writable(home)) {
    unusable(home, denied.message());
  }
  // The agents' and the settings' locks live here; without them no command can change
  // anything.
  const fs::path locks = HomeLayout{home}.locks();
  if (platform::path_exists(locks)) {
    if (const std::error_code denied = platform::directory_writable(locks)) {
      unusable(locks, denied.message());
    }
  }
}

// Another user's home (or file in it) is refused before anything in it is read or changed:
// that user could read the remote's token and the agents' work, hold vesk's locks, or swap a
// file for a link to one of ours.
void refuse_foreign(const fs::path& home, const fs::path& path) {
  const auto owner = platform::foreign_owner(path);
  if (!owner) return;
  const std::string me = platform::current_user().name;
  unusable(path, "owned by " + owner->name + " (uid " + std::to_string(owner->id) +
                     "), not by you (" + me +
                     "); use a data home of your own (--home DIR or ZEM_HOME), or make this "
                     "one yours (chown -R " +
                     me + " " + display_path_text(home) + ")");
}

// What vesk keeps in the home, as far as it is there: directories of this user's (a link to
// one is fine), and files of this user's that are not links, since a write through a link
// would land wherever it leads. Lock files named in `seen` passed these checks before in this
// process and are not looked at again; every lock file found is added to it.
void check_entries(const fs::path& home, std::set<std::string>& seen) {
  const HomeLayout layout{home};
  for (const fs::path& dir : {layout.locks(), layout.tracked().parent_path(), layout.tracked(),
                              layout.seed(), layout.sync_states()}) {
    if (platform::path_exists(dir)) refuse_foreign(home, dir);
  }
  std::vector<fs::path> files = {layout.settings(), layout.settings_backup(), layout.sync_log(),
                                 layout.rotated_sync_log()};
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(layout.locks(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = path_text_lossy(it->path().filename());
    if (seen.contains(name)) continue;
    files.push_back(it->path());
    found.push_back(std::move(name));
  }
  for (const fs::path& file : files) {
    const auto info = platform::file_info(file, platform::LinkMode::NoFollow);
    if (!info.ok()) continue;
    if (info.value().kind == platform::FileKind::Symlink) {
      unusable(file,
               "a symbolic link where vesk keeps a file of its own, which it neither writes "
               "through nor replaces; put the file itself in its place, or remove the link");
    }
    refuse_foreign(home, file);
  }
  seen.insert(found.begin(), found.end());
}

// What a home looked like when this process last found it fit for use: the times its own
// directory and its locks directory last changed. An entry added, removed or replaced in
// either (a file made a link, another user's file put in place) changes them; everything vesk
// creates there is its own and owner-only (restrict_new_file_modes).
struct HomeStamp {
  std::string path;
  std::chrono::system_clock::time_point home;
  std::optional<std::chrono::system_clock::time_point> locks;

  bool operator==(const HomeStamp&) const = default;
};

std::optional<HomeStamp> stamp_of(const fs::path& home) {
  const auto home_info = platform::file_info(home, platform::LinkMode::Follow);
  if (!home_info.ok() || !home_info.value().modified) return std::nullopt;
  HomeStamp stamp{path_text_lossy(home), *home_info.value().modified, std::nullopt};
  const auto locks_info =
      platform::file_info(HomeLayout{home}.locks(), platform::LinkMode::NoFollow);
  if (locks_info.ok()) {
    if (!locks_info.value().modified) return std::nullopt;
    stamp.locks = locks_info.value().modified;
  }
  return stamp;
}

// A directory's time moves in steps of the system's clock tick (a few milliseconds), so a
// change made within the tick of the one before leaves it as it was: a time is trusted only
// once it is this old. (File systems with coarser times, such as FAT's two seconds, hold
// neither links nor owners, which is what the checks look for.)
constexpr std::chrono::milliseconds SETTLED_TIME{100};

bool settled(const HomeStamp& stamp, std::chrono::system_clock::time_point now) {
  return now - stamp.home >= SETTLED_TIME && (!stamp.locks || now - *stamp.locks >= SETTLED_TIME);
}

// The last home found fit in this process (its stamp, when settled), and the lock files in it
// that were checked: a command resolves its home many times, and takes a lock or two of every
// agent it syncs.
struct CheckedHome {
  std::string path;
  std::optional<HomeStamp> stamp;
  std::set<std::string> locks;
};

std::mutex& checked_home_mutex() {
  static std::mutex mutex;
  return mutex;
}
CheckedHome& checked_home() {
  static CheckedHome checked;
  return checked;
}

// The home may hold a remote's credentials (settings.json) and the agents' notes: owner-only,
// also when an older version or a copy left it open to others. Checked in full once per
// process, and again, but for the lock files already checked, whenever the home's stamp moved.
fs::path private_home(fs::path home, std::string_view fatal_message) {
  const std::string path = path_text_lossy(home);
  const auto now = std::chrono::system_clock::now();
  const std::optional<HomeStamp> before = stamp_of(home);
  std::set<std::string> seen;
  {
    const std::lock_guard hold(checked_home_mutex());
    const CheckedHome& checked = checked_home();
    if (before && checked.stamp == before) return home;
    if (checked.path == path) seen = checked.locks;
  }
  ensure_directory(home, fatal_message);
  refuse_foreign(home, home);
  (void)platform::make_owner_only(home);
  check_usable(home);
  check_entries(home, seen);
  // The files that may hold the credentials themselves (settings.json), or did in older
  // versions (git's configuration, the sync log), are tightened too.
  const HomeLayout layout{home};
  for (const fs::path& file : {layout.settings(), layout.settings_backup(), layout.sync_log(),
                               layout.rotated_sync_log(), layout.seed() / "config"}) {
    const auto info = platform::file_info(file, platform::LinkMode::NoFollow);
    if (info.ok() && info.value().kind == platform::FileKind::Regular) {
      (void)platform::make_owner_only(file);
    }
  }
  // The stamp from before the checks: a change made while they ran is checked next time.
  const std::lock_guard hold(checked_home_mutex());
  checked_home() = {path, before && settled(*before, now) ? before : std::nullopt, std::move(seen)};
  return home;
}

}  // namespace

namespace {

// The home's path and where it came from; nothing on disk is looked at.
HomeLocation chosen_home() {
  HomeLocation chosen;
  const platform::EnvValue zem_home = platform::read_env("ZEM_HOME");
  if (!zem_home.is_usable()) {
    chosen.path = default_data_home();
    return chosen;
  }
  // Taken exactly as given: a relative value stays relative to the current directory.
  chosen.path = path_from_text(zem_home.text);
  chosen.source = platform::read_env(HOME_FROM_OPTION_ENV).is_usable() ? HomeSource::Option
                                                                       : HomeSource::Environment;
  return chosen;
}

}  // namespace

HomeLocation locate_data_home() {
  HomeLocation location = chosen_home();
  location.exists = platform::path_exists(location.path);
  std::error_code ec;
  location.is_directory = location.exists && fs::is_directory(location.path, ec);
  return location;
}

fs::path data_home() {
  HomeLocation chosen = chosen_home();
  return private_home(std::move(chosen.path), chosen.source == HomeSource::Default
                                                  ? "Failed to create zem home directory"
                                                  : "Failed to create ZEM_HOME directory");
}

fs::path HomeLayout::veskery() const { return home / "veskery"; }
fs::path HomeLayout::legacy_agent(std::string_view agent_id) const {
  return veskery() / path_from_text(agent_id);
}
fs::path HomeLayout::tracked() const { return home / "psyches" / "tracked"; }
fs::path HomeLayout::seed() const { return tracked() / "seed"; }
fs::path HomeLayout::agents() const { return tracked() / "agents"; }
fs::path HomeLayout::agent(std::string_view agent_id) const {
  return agents() / path_from_text(agent_id);
}
fs::path HomeLayout::projects() const { return tracked() / "projects"; }
fs::path HomeLayout::project(std::string_view project_name) const {
  return projects() / path_from_text(project_name);
}
fs::path HomeLayout::settings() const { return home / "settings.json"; }
fs::path HomeLayout::settings_backup() const { return home / "settings.json.bak"; }
fs::path HomeLayout::locks() const { return home / "locks"; }
fs::path HomeLayout::sync_log() const { return home / "sync.log"; }
fs::path HomeLayout::rotated_sync_log() const { return home / "sync.log.1"; }
fs::path HomeLayout::sync_states() const { return home / "sync-state"; }
fs::path HomeLayout::agent_sync_state(std::string_view agent_id) const {
  return sync_states() / path_from_text(std::string(agent_id) + ".json");
}
fs::path HomeLayout::pull_queue() const { return sync_states() / "pull-queue"; }
fs::path HomeLayout::background_pull_lock() const { return locks() / "background-pull.lock"; }

namespace {

// The resolved home's layout, its tracked directory created when missing.
HomeLayout with_tracked_dir() {
  HomeLayout layout{data_home()};
  ensure_directory(layout.tracked(), "Failed to create psyche directory");
  return layout;
}

// The resolved home's layout, its veskery directory created when missing.
HomeLayout with_veskery_dir() {
  HomeLayout layout{data_home()};
  ensure_directory(layout.veskery(), "Failed to create veskery directory");
  return layout;
}

}  // namespace

fs::path veskery_dir() { return with_veskery_dir().veskery(); }

fs::path tracked_dir() { return with_tracked_dir().tracked(); }

fs::path settings_path() { return HomeLayout{data_home()}.settings(); }

fs::path seed_dir() { return with_tracked_dir().seed(); }

fs::path agent_dir(std::string_view agent_id) { return with_tracked_dir().agent(agent_id); }

fs::path project_dir(std::string_view project_name) {
  return with_tracked_dir().project(project_name);
}

fs::path agent_info_path(std::string_view agent_id) { return agent_dir(agent_id) / "info.json"; }

fs::path legacy_agent_dir(std::string_view agent_id) {
  return with_veskery_dir().legacy_agent(agent_id);
}

fs::path legacy_agent_info_path(std::string_view agent_id) {
  return legacy_agent_dir(agent_id) / "info.json";
}

bool is_valid_id(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string agent_branch(std::string_view agent_id) { return "a-" + std::string(agent_id); }

std::string project_branch(std::string_view project_name) {
  return "p-" + std::string(project_name);
}

}  // namespace vesk
