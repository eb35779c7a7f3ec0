// The data home: where it is, and the paths and branch names under it.
//
// Nothing here is cached: every call reads ZEM_HOME and the disk afresh.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk {

namespace fs = std::filesystem;

// The one exception the library throws: the data home cannot be set up. what() is the
// fixed message, ": " and a short cause. Nothing in the library catches it.
class DataHomeFatal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ZEM_HOME when usable (present, text, not empty), else the platform default (the path
// locate_data_home finds); created with
// all missing parents when absent, and made owner-only (an existing home is tightened, with
// settings.json, the sync log and the seed's git configuration; a shared directory such as
// /tmp, with its sticky bit, is left alone). Throws DataHomeFatal
// when it cannot be created, and with DATA_HOME_UNUSABLE, the path and the cause when it is
// not a directory, cannot be written, or its "locks" directory cannot be written; and on
// POSIX when it, or what vesk keeps in it (settings.json, the sync log, locks/ and its
// files, psyches/tracked, the seed, sync-state/), belongs to another user, naming that user
// and what to do. A symbolic link in place of one of those files is refused too.
fs::path data_home();

inline constexpr std::string_view DATA_HOME_UNUSABLE = "Data home is not usable";

// Where the data home of this run came from.
enum class HomeSource {
  Option,       // ZEM_HOME, set by a front end from its option: HOME_FROM_OPTION_ENV is set too
  Environment,  // ZEM_HOME
  Default,      // the platform default
};

// The environment variable through which a front end's option (`--home DIR`) reaches the rest
// of the run and the background processes it starts: it says ZEM_HOME was set from the option.
inline constexpr std::string_view HOME_FROM_OPTION_ENV = "VESK_HOME_FROM_OPTION";

// The home data_home() resolves, as found without creating, checking or changing anything.
struct HomeLocation {
  fs::path path;
  HomeSource source = HomeSource::Default;
  bool exists = false;        // something is there (of any kind)
  bool is_directory = false;  // and it is a directory

  bool operator==(const HomeLocation&) const = default;
};

// The path data_home() would resolve, where it came from, and what is there: so that a command
// that only reads leaves a missing home missing and can name the place. Throws DataHomeFatal
// when the platform default cannot be determined, as data_home() does.
HomeLocation locate_data_home();

// The platform's default data home. Throws DataHomeFatal when it cannot be determined.
fs::path default_data_home();

// The places under a data home, as pure functions of the home's path: nothing is read or
// created. Code that only looks (listings, doctor, read-only commands) uses these; the
// operations below resolve the home and create the directories they name.
struct HomeLayout {
  fs::path home;

  fs::path veskery() const;                                    // home/veskery
  fs::path legacy_agent(std::string_view agent_id) const;      // veskery/<id>
  fs::path tracked() const;                                    // home/psyches/tracked
  fs::path seed() const;                                       // tracked/seed
  fs::path agents() const;                                     // tracked/agents
  fs::path agent(std::string_view agent_id) const;             // tracked/agents/<id>
  fs::path projects() const;                                   // tracked/projects
  fs::path project(std::string_view project_name) const;       // tracked/projects/<name>
  fs::path settings() const;                                   // home/settings.json
  fs::path settings_backup() const;                            // home/settings.json.bak (legacy)
  fs::path locks() const;                                      // home/locks
  fs::path sync_log() const;                                   // home/sync.log
  fs::path rotated_sync_log() const;                           // home/sync.log.1
  fs::path sync_states() const;                                // home/sync-state
  fs::path agent_sync_state(std::string_view agent_id) const;  // sync-state/<id>.json
  fs::path pull_queue() const;                                 // sync-state/pull-queue
  fs::path background_pull_lock() const;                       // locks/background-pull.lock
};

// The resolving operations: each resolves the home (data_home) first.
fs::path veskery_dir();    // home/veskery, created when missing
fs::path tracked_dir();    // home/psyches/tracked, created when missing
fs::path settings_path();  // home/settings.json (the file itself is not touched)
fs::path seed_dir();       // tracked/seed
fs::path agent_dir(std::string_view agent_id);               // tracked/agents/<id>
fs::path project_dir(std::string_view project_name);         // tracked/projects/<name>
fs::path agent_info_path(std::string_view agent_id);         // agent_dir/info.json
fs::path legacy_agent_dir(std::string_view agent_id);        // veskery/<id>
fs::path legacy_agent_info_path(std::string_view agent_id);  // veskery/<id>/info.json

// An agent id or project name: one or more of A-Z a-z 0-9 _ -, so always one path element.
bool is_valid_id(std::string_view text);

std::string agent_branch(std::string_view agent_id);        // "a-" + id
std::string project_branch(std::string_view project_name);  // "p-" + name

}  // namespace vesk
