// Status and history commands: `vesk status` (sync and every agent at a glance) and
// `vesk log` (an agent's payload commits, or the sync log). Both only read.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/home_place.h"
#include "cli/json_document.h"
#include "cli/status_report.h"
#include "cli/sync_status.h"
#include "cli/time_words.h"
#include "common/agent_history.h"
#include "common/agent_list.h"
#include "common/file_history.h"
#include "common/json_text.h"
#include "common/status/agent_status.h"
#include "common/sync/sync_failure.h"
#include "common/sync/sync_log.h"
#include "common/tracked/worktree_file.h"
#include "platform/file_info.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/stamp.h"
#include "vesk/sync_settings.h"
#include "vesk/tracked/error.h"

namespace vesk::cli {
namespace {

using nlohmann::ordered_json;

// Registers two subcommands and turns what they read into text or JSON on standard output.
// Registration binds the parsed arguments to shared storage and adds a table entry whose closure
// looks at them later, once parsing has filled them in. The status path locates the data home,
// gathers settings, last push time and agents, and hands them to the report functions with one
// clock reading. The log path goes either to the sync log or to one agent's commits, and from
// there to file versions when files were named. Handlers report their outcome through the exit
// code they return.
struct LogOptions {
  bool sync = false;
  std::string agent_id;
  std::string machine;  // empty: any
  std::string project;  // empty: any
  std::size_t count = 20;
  bool as_json = false;
  std::vector<std::string> files;  // with --agent: only the commits that changed these
};

// Damaged settings and an agent with a problem are things to show, not failures of this command,
// so both still end in EXIT_OK. A script has to look at "settings_damage" and each agent's
// "problem" in the JSON, not at the exit code.
int show_status(bool as_json) {
  // Reading never creates the data home: a missing one reads as empty.
  const HomeLocation place = locate_data_home();
  const SettingsReading reading = place.exists ? read_sync_settings() : SettingsReading{};
  // This refers into reading, so reading has to stay alive until the output is written.
  const SyncSettings& settings = reading.settings;
  const std::optional<std::string> last_synced =
      place.exists ? last_successful_push_time() : std::nullopt;
  const std::vector<std::string> ids = place.exists ? list_agent_ids() : std::vector<std::string>{};
  const std::vector<AgentStatus> agents = read_agent_statuses(ids);
  // What the remote had when last asked: only worth saying while sync is on.
  const std::vector<std::string> remote_only = place.exists && settings.state == SyncState::Enabled
                                                   ? remote_only_agents(ids)
                                                   : std::vector<std::string>{};
  // One clock reading serves every age and wait below, so equal times can't be worded differently
  // within one answer.
  const auto now = std::chrono::system_clock::now();
  if (as_json) {
    ordered_json status =
        status_json(settings, now, last_synced, agents, remote_only, reading.damage);
    ordered_json shown = json_document(STATUS_JSON_VERSION);
    shown["data_home"] = home_json(place);
    // The version is already at the top of shown, so it is skipped here and the other keys follow
    // data_home in the order status_json wrote them. Their values are moved out, so status must
    // not be read after this loop.
    for (auto& [key, value] : status.items()) {
      if (key != JSON_VERSION_KEY) shown[key] = std::move(value);
    }
    // Where each agent's files are, for a script to go to.
    for (auto& row : shown["agents"]) {
      // The path is derived from the id in the row itself, so this doesn't depend on the rows
      // matching the order of agents. It has to run after the loop above has put "agents" into
      // shown.
      row["worktree"] =
          display_path_text(HomeLayout{place.path}.agent(row["id"].get<std::string>()));
    }
    std::cout << pretty_json_text(shown) << "\n";
  } else {
    // Exactly one of the two sentences is printed. Damage goes first because the settings then
    // read as defaults, and a sentence built from those would not tell the user why sync is off.
    std::cout << "Data home: " << home_place_words(place) << "\n"
              << (reading.damage ? settings_damage_sentence(*reading.damage)
                                 : sync_sentence(settings, now, last_synced))
              << "\n\n"
              << format_agent_rows(agents, now) << format_agent_notices(agents, now)
              << format_remote_only_agents(remote_only);
  }
  return EXIT_OK;
}

// Plain output passes the log lines through untouched, while JSON takes them apart into fields.
// Both start from the same tail, limited by options.count, and a missing data home gives no lines
// or an empty "entries" array.
int show_sync_log(const LogOptions& options) {
  const std::vector<std::string> lines =
      locate_data_home().exists ? read_sync_log_tail(options.count) : std::vector<std::string>{};
  if (!options.as_json) {
    for (const std::string& line : lines) std::cout << line << "\n";
    return EXIT_OK;
  }
  ordered_json entries = ordered_json::array();
  for (const std::string& line : lines) {
    const auto entry = parse_sync_log_line(line);
    // A line that doesn't parse is dropped from the JSON only. With 20 lines of which 2 don't
    // parse, the plain form prints 20 and the JSON holds 18 entries.
    if (!entry) continue;
    // An empty detail becomes null, so a script can test for its absence without comparing
    // strings.
    entries.push_back(
        {{"time", entry->time},
         {"agent", entry->agent_id},
         {"step", entry->step},
         {"outcome", entry->outcome},
         {"detail", entry->detail.empty() ? ordered_json(nullptr) : ordered_json(entry->detail)}});
  }
  ordered_json document = json_document(SYNC_LOG_JSON_VERSION);
  document["entries"] = std::move(entries);
  std::cout << pretty_json_text(document) << "\n";
  return EXIT_OK;
}

// An empty name leaves its filter field unset instead of asking for commits whose machine or
// project is "". The limit is set in every case, 20 unless -n was given. Commit logs and file logs
// both use this, so they filter alike.
HistoryFilter history_filter(const LogOptions& options) {
  HistoryFilter filter;
  if (!options.machine.empty()) filter.machine = options.machine;
  if (!options.project.empty()) filter.project = options.project;
  filter.limit = options.count;
  return filter;
}

ordered_json trailers_json(const PayloadCommit& commit) {
  // Starting from an object rather than a default value makes a commit without trailers print as
  // {} and not null. Should a key occur twice, the later value replaces the earlier one.
  ordered_json trailers = ordered_json::object();
  for (const auto& [key, value] : commit.trailers) trailers[key] = value;
  return trailers;
}

// "notes.md (deleted), memory.md (changed)"
std::string changes_words(const std::vector<FileChange>& changes) {
  std::string words;
  for (const FileChange& change : changes) {
    // The separator goes before each entry but the first, which is recognised by words still being
    // empty.
    words += (words.empty() ? "" : ", ") + change.path + " (" +
             std::string(file_change_text(change.kind)) + ")";
  }
  return words;
}

// The versions of the named files: each commit that changed one, newest first.
int show_file_log(const LogOptions& options, const fs::path& worktree) {
  // Every name is resolved before any history is read, so one bad name ends the command with no
  // partial output. The caller must already have checked the agent id, because both the worktree
  // and the branch are derived from it.
  std::vector<std::string> paths;
  for (const std::string& file : options.files) {
    auto path = worktree_file_path(options.agent_id, worktree, file);
    if (!path.ok()) return report_failure(path.error());
    paths.push_back(std::move(path).value());
  }
  auto versions =
      read_file_versions(worktree, agent_branch(options.agent_id), paths, history_filter(options));
  if (!versions.ok()) {
    return report_failure("cannot read the history of " + options.agent_id + ": " +
                          failure_words(versions.error()));
  }

  if (options.as_json) {
    ordered_json list = ordered_json::array();
    for (const FileVersion& version : versions.value()) {
      const PayloadCommit& commit = version.commit;
      ordered_json changes = ordered_json::array();
      for (const FileChange& change : version.changes) {
        changes.push_back({{"path", change.path}, {"change", file_change_text(change.kind)}});
      }
      // A commit without a machine stamp is still listed: its machine is null here and "(no
      // stamp)" in the text below.
      const auto machine = commit.trailer(STAMP_MACHINE_KEY);
      list.push_back({{"id", commit.id},
                      {"short_id", commit.short_id},
                      {"time", commit.time},
                      {"machine", machine ? ordered_json(*machine) : ordered_json(nullptr)},
                      {"subject", commit.subject},
                      {"trailers", trailers_json(commit)},
                      {"changes", std::move(changes)}});
    }
    ordered_json document = json_document(LOG_JSON_VERSION);
    document["agent"] = options.agent_id;
    // These are the resolved paths, not the names as typed, so they can differ from the command
    // line.
    document["files"] = paths;
    document["commits"] = std::move(list);
    std::cout << pretty_json_text(document) << "\n";
    return EXIT_OK;
  }
  const auto now = std::chrono::system_clock::now();
  for (const FileVersion& version : versions.value()) {
    const PayloadCommit& commit = version.commit;
    std::cout << commit.short_id << "  " << commit.time << " (" << time_ago_text(commit.time, now)
              << ")  " << commit.trailer(STAMP_MACHINE_KEY).value_or("(no stamp)") << "  "
              << commit.subject << "\n";
    // Which file a version is of, when more than one is listed, and a deletion, which has no
    // version to restore.
    const bool deleted = std::any_of(
        version.changes.begin(), version.changes.end(),
        [](const FileChange& change) { return change.kind == FileChangeKind::Deleted; });
    // The test counts the files asked for, not those the commit changed. With one file named, an
    // ordinary change prints just the commit line; with two named, each commit gets the extra line
    // even if it touched one of them.
    if (paths.size() > 1 || deleted) std::cout << "    " << changes_words(version.changes) << "\n";
  }
  return EXIT_OK;
}

// The checks run in a fixed order: the form of the id, then whether the agent is known, and only
// then is a path built from the id. A malformed id is a usage error, while refuse_unknown_agent
// supplies its own exit code.
int show_agent_log(const LogOptions& options) {
  if (!is_valid_id(options.agent_id)) {
    return report_usage_error(TrackedError::invalid_id(options.agent_id).display(), "log");
  }
  if (const auto refused = refuse_unknown_agent(options.agent_id)) return *refused;
  const fs::path worktree = HomeLayout{locate_data_home().path}.agent(options.agent_id);
  // Named files switch to the per-file listing, which applies the same machine, project and count
  // filters but reports changes instead of printing trailers as text.
  if (!options.files.empty()) return show_file_log(options, worktree);
  const HistoryFilter filter = history_filter(options);
  auto commits = read_payload_commits(worktree, agent_branch(options.agent_id), filter);
  if (!commits.ok()) {
    return report_failure("cannot read the history of " + options.agent_id + ": " +
                          failure_words(commits.error()));
  }

  if (options.as_json) {
    ordered_json list = ordered_json::array();
    for (const PayloadCommit& commit : commits.value()) {
      list.push_back({{"id", commit.id},
                      {"short_id", commit.short_id},
                      {"time", commit.time},
                      {"subject", commit.subject},
                      {"trailers", trailers_json(commit)}});
    }
    ordered_json document = json_document(LOG_JSON_VERSION);
    document["agent"] = options.agent_id;
    document["commits"] = std::move(list);
    std::cout << pretty_json_text(document) << "\n";
    return EXIT_OK;
  }
  const auto now = std::chrono::system_clock::now();
  for (const PayloadCommit& commit : commits.value()) {
    std::cout << commit.short_id << "  " << time_ago_text(commit.time, now) << "  "
              << commit.subject << "\n";
    // Trailers are indented below their commit, so a line starting in the first column begins a
    // new commit.
    for (const auto& [key, value] : commit.trailers) {
      std::cout << "    " << key << ": " << value << "\n";
    }
  }
  return EXIT_OK;
}

}  // namespace

void add_status_commands(CLI::App& app, CommandTable& table) {
  // The parser keeps a reference to this value and writes to it after this function has returned.
  // The closure in the table shares ownership, which keeps the storage alive, so the table has to
  // outlive parsing.
  auto as_json = std::make_shared<bool>(false);
  CLI::App* status = app.add_subcommand(
      "status", "Show whether sync works and the state of every agent (reads only; no fetch)");
  status->add_flag("--json", *as_json, "Print a versioned JSON object");
  table.push_back({status, [as_json] { return show_status(*as_json); }});

  auto options = std::make_shared<LogOptions>();
  CLI::App* log_command = app.add_subcommand(
      "log", "Show an agent's payload commits with their stamp, or the sync log");
  CLI::Option* sync = log_command->add_flag("--sync", options->sync,
                                            "Show the tail of the sync log (not with --agent)");
  CLI::Option* agent =
      log_command->add_option("--agent", options->agent_id, "Agent whose commits to show")
          ->type_name("ID");
  // The exclusion makes the parser reject --agent together with --sync, which is why the handler
  // below never tests for both. As --machine and --project need --agent, they can't be combined
  // with --sync either.
  agent->excludes(sync);
  log_command
      ->add_option("--machine", options->machine, "With --agent: only commits made on this machine")
      ->type_name("NAME")
      ->needs(agent);
  log_command
      ->add_option("--project", options->project, "With --agent: only commits made in this project")
      ->type_name("NAME")
      ->needs(agent);
  log_command->add_option("-n,--max-count", options->count, "Show at most this many entries")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& text) {
            // An empty result means the text is accepted. Only digits with at least one nonzero
            // digit pass: "20" and "007" do, while "", "0", "00", "-5" and "1.5" are refused. The
            // check sees the text itself, before it becomes a number.
            return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
                           text.find_first_not_of('0') != std::string::npos
                       ? std::string()
                       : "\"" + text + "\" is not a positive whole number";
          },
          ""));
  log_command->add_flag("--json", options->as_json, "Print a versioned JSON object");
  log_command
      ->add_option("files", options->files,
                   "With --agent: only the commits that changed these files (the files' versions)")
      ->type_name("FILE");
  table.push_back({log_command,
                   [options, sync, agent] {
                     // FILE has no parser rule tying it to --agent, so its clash with --sync is
                     // caught here. This must come before the sync branch, which would otherwise
                     // ignore the files without a word.
                     if (sync->count() > 0 && !options->files.empty()) {
                       return report_usage_error(
                           "log --sync takes no FILE; a file's versions are "
                           "shown by \"log --agent ID FILE\"",
                           "log");
                     }
                     if (sync->count() > 0) return show_sync_log(*options);
                     if (agent->count() > 0) return show_agent_log(*options);
                     // Reached when neither flag was given, including when only FILE names or a
                     // count were.
                     return report_usage_error("\"log\" needs --agent ID or --sync", "log");
                   },
                   CommandOutput::Answer, HomeUse::Checked, SharedArgumentCheck::Parser,
                   PositionalArguments::WorktreeFiles});
}

}  // namespace vesk::cli
