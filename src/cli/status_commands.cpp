// Status and history commands: `vesk status` (sync and every agent at a glance) and
// `vesk log` (an agent's payload commits, or the sync log). Both only read.
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/home_place.h"
#include "cli/status_report.h"
#include "cli/sync_status.h"
#include "cli/time_words.h"
#include "common/agent_history.h"
#include "common/agent_list.h"
#include "common/agent_status.h"
#include "common/json_text.h"
#include "common/sync/sync_failure.h"
#include "common/sync/sync_log.h"
#include "platform/file_info.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/sync_settings.h"
#include "vesk/tracked/error.h"

namespace vesk::cli {
namespace {

using nlohmann::ordered_json;

struct LogOptions {
  bool sync = false;
  std::string agent_id;
  std::string machine;  // empty: any
  std::string project;  // empty: any
  std::size_t count = 20;
  bool as_json = false;
};

// The data home as `status --json` shows it: where it is, where that came from, whether it
// is there yet.
ordered_json home_json(const HomePlace& place) {
  return {{"path", display_path_text(place.path)},
          {"source", home_source_text(place.source)},
          {"exists", place.exists}};
}

int show_status(bool as_json) {
  // Reading never creates the data home: a missing one reads as empty.
  const HomePlace place = find_home_place();
  const SyncSettings settings = place.exists ? load_sync_settings() : SyncSettings{};
  const std::optional<std::string> last_synced =
      place.exists ? last_successful_push_time() : std::nullopt;
  const std::vector<std::string> ids = place.exists ? list_agent_ids() : std::vector<std::string>{};
  const std::vector<AgentStatus> agents = read_agent_statuses(ids);
  // What the remote had when last asked: only worth saying while sync is on.
  const std::vector<std::string> remote_only = place.exists && settings.state == SyncState::Enabled
                                                   ? remote_only_agents(ids)
                                                   : std::vector<std::string>{};
  const auto now = std::chrono::system_clock::now();
  if (as_json) {
    ordered_json status = status_json(settings, now, last_synced, agents, remote_only);
    ordered_json shown = {{"version", status["version"]}, {"data_home", home_json(place)}};
    for (auto& [key, value] : status.items()) {
      if (key != "version") shown[key] = std::move(value);
    }
    std::cout << pretty_json_text(shown) << "\n";
  } else {
    std::cout << "Data home: " << home_place_words(place) << "\n"
              << sync_sentence(settings, now, last_synced) << "\n\n"
              << format_agent_rows(agents, now) << format_agent_notices(agents, now)
              << format_remote_only_agents(remote_only);
  }
  return EXIT_OK;
}

int show_sync_log(const LogOptions& options) {
  const std::vector<std::string> lines =
      find_home_place().exists ? read_sync_log_tail(options.count) : std::vector<std::string>{};
  if (!options.as_json) {
    for (const std::string& line : lines) std::cout << line << "\n";
    return EXIT_OK;
  }
  ordered_json entries = ordered_json::array();
  for (const std::string& line : lines) {
    const auto entry = parse_sync_log_line(line);
    if (!entry) continue;
    entries.push_back({{"time", entry->time},
                       {"agent", entry->agent_id},
                       {"step", entry->step},
                       {"outcome", entry->outcome},
                       {"detail", entry->detail}});
  }
  std::cout << pretty_json_text({{"version", 1}, {"entries", std::move(entries)}}) << "\n";
  return EXIT_OK;
}

int show_agent_log(const LogOptions& options) {
  if (!is_valid_id(options.agent_id)) {
    report_failure(TrackedError::invalid_id(options.agent_id).display());
    return EXIT_USAGE;
  }
  if (const auto refused = refuse_unknown_agent(options.agent_id)) return *refused;
  const fs::path worktree = HomeLayout{find_home_place().path}.agent(options.agent_id);
  HistoryFilter filter;
  if (!options.machine.empty()) filter.machine = options.machine;
  if (!options.project.empty()) filter.project = options.project;
  filter.limit = options.count;
  auto commits = read_payload_commits(worktree, agent_branch(options.agent_id), filter);
  if (!commits.ok()) {
    return report_failure("cannot read the history of " + options.agent_id + ": " +
                          failure_words(commits.error()));
  }

  if (options.as_json) {
    ordered_json list = ordered_json::array();
    for (const PayloadCommit& commit : commits.value()) {
      ordered_json trailers = ordered_json::object();
      for (const auto& [key, value] : commit.trailers) trailers[key] = value;
      list.push_back({{"id", commit.id},
                      {"short_id", commit.short_id},
                      {"time", commit.time},
                      {"subject", commit.subject},
                      {"trailers", std::move(trailers)}});
    }
    std::cout << pretty_json_text(
                     {{"version", 1}, {"agent", options.agent_id}, {"commits", std::move(list)}})
              << "\n";
    return EXIT_OK;
  }
  const auto now = std::chrono::system_clock::now();
  for (const PayloadCommit& commit : commits.value()) {
    std::cout << commit.short_id << "  " << time_ago_text(commit.time, now) << "  "
              << commit.subject << "\n";
    for (const auto& [key, value] : commit.trailers) {
      std::cout << "    " << key << ": " << value << "\n";
    }
  }
  return EXIT_OK;
}

}  // namespace

void add_status_commands(CLI::App& app, CommandTable& table) {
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
            return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
                           text.find_first_not_of('0') != std::string::npos
                       ? std::string()
                       : "\"" + text + "\" is not a positive whole number";
          },
          ""));
  log_command->add_flag("--json", options->as_json, "Print a versioned JSON object");
  table.push_back({log_command, [options, sync, agent] {
                     if (sync->count() > 0) return show_sync_log(*options);
                     if (agent->count() > 0) return show_agent_log(*options);
                     (void)report_failure("log needs --agent ID or --sync");
                     return EXIT_USAGE;
                   }});
}

}  // namespace vesk::cli
