// Sync commands: the background and foreground pull of an agent, and `vesk sync ...` to see
// and change the user's sync choice.
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/shown_text.h"
#include "base/text.h"
#include "cli/agent_sync.h"
#include "cli/background_pull.h"
#include "cli/command.h"
#include "cli/home_place.h"
#include "cli/json_document.h"
#include "cli/remote_url.h"
#include "cli/status_report.h"
#include "cli/sync_status.h"
#include "cli/time_words.h"
#include "common/json_text.h"
#include "common/sync/sync_failure.h"
#include "common/sync/sync_log.h"
#include "vesk/agent_lock.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/sync.h"
#include "vesk/sync_gate.h"
#include "vesk/sync_pull_push.h"
#include "vesk/sync_settings.h"
#include "vesk/timestamp.h"
#include "vesk/tracked/error.h"
#include "vesk/tracked/worktree.h"

namespace vesk::cli {
namespace {

// Fire and forget: a prompt hook must never fail or wait because of sync, so every outcome
// exits 0. Nothing at all happens while sync is not enabled.
int sync_pull_async(const std::string& agent_id) {
  try {
    if (!sync_gate_open()) return EXIT_OK;
  } catch (const DataHomeFatal& fatal) {
    report_failure(home_fatal_text(fatal.what()));
    return EXIT_OK;
  }
  const auto agent = AgentId::from_text(agent_id);
  if (!agent) {
    report_failure(TrackedError::invalid_id(agent_id).display());
    return EXIT_OK;
  }
  // Only `vesk worktree` makes agents; an unknown id is said and left alone.
  if (!agent_exists(agent_id)) {
    report_failure(unknown_agent_text(agent_id));
    return EXIT_OK;
  }
  if (auto started = start_background_pull(*agent); !started.ok()) {
    report_failure(started.error());
  }
  return EXIT_OK;
}

// Options of the foreground pull. `quiet` is what the detached background pull passes: it
// must leave no trace, so the reasons for doing nothing stay unsaid.
struct PullOptions {
  std::string agent_id;
  bool ignore_wait = false;
  bool quiet = false;
};

// A foreground pull that does nothing says why, as its result, and still exits 0: nothing
// failed.
int nothing_pulled(const PullOptions& options, std::string_view reason) {
  if (!options.quiet) std::cout << "Nothing pulled: " << reason << ".\n" << std::flush;
  return EXIT_OK;
}

int sync_pull_now(const PullOptions& options) {
  const std::string& agent_id = options.agent_id;
  if (const auto blocked =
          held_back_words(sync_gate(options.ignore_wait), std::chrono::system_clock::now(),
                          "use --now to pull anyway")) {
    return nothing_pulled(options, *blocked);
  }
  const auto agent = AgentId::from_text(agent_id);
  if (!agent) return report_failure(TrackedError::invalid_id(agent_id).display());
  if (!options.quiet) {
    if (const auto refused = refuse_unknown_agent(agent_id)) return *refused;
  } else if (!agent_exists(agent_id)) {
    return EXIT_OK;
  }

  // A pull that finds the agent busy (a commit, another pull) skips: the busy command syncs
  // itself, and the next prompt pulls again.
  auto sync_lock = AgentSyncLock::acquire(*agent, std::chrono::milliseconds{0});
  if (!sync_lock.ok()) {
    return report_failure("cannot lock " + display_path_text(agent_sync_lock_path(*agent)) + ": " +
                          sync_lock.error().message());
  }
  auto lock = sync_lock.value().has_value()
                  ? AgentLock::acquire(*agent, std::chrono::milliseconds{0})
                  : Result<std::optional<AgentLock>, std::error_code>(std::optional<AgentLock>());
  if (!lock.ok()) {
    return report_failure("cannot lock " + display_path_text(agent_lock_path(*agent)) + ": " +
                          lock.error().message());
  }
  if (!lock.value().has_value()) {
    return nothing_pulled(options, "agent " + agent_id +
                                       " is busy (another vesk command is using its worktree "
                                       "and syncs it when done)");
  }

  auto worktree = ensure_worktree(*lock.value());
  if (!worktree.ok()) return report_failure(worktree.error().display());
  const PullReport pulled = sync_pull(agent_branch(agent_id), worktree.value());
  if (pulled.result == PullResult::RemoteLacksBranch) {
    return report_failure("pull failed: " + failure_words(*pulled.error));
  }
  if (!pulled.ok()) return report_failure(pull_summary(pulled));
  if (!options.quiet) std::cout << pull_summary(pulled) << "\n";
  return EXIT_OK;
}

// One locked read-modify-write of the settings, so a change that sync bookkeeping makes at
// the same moment is kept. Prints the failure and gives its exit status.
int update_or_report(const std::function<void(SyncSettings&)>& change) {
  auto updated = update_sync_settings(change);
  if (updated.ok()) return EXIT_OK;
  if (updated.error() == std::errc::timed_out) {
    return report_failure("cannot write " + display_path_text(settings_path()) +
                          ": another vesk process kept it locked");
  }
  return report_failure("cannot write " + display_path_text(settings_path()) + ": " +
                        updated.error().message());
}

int sync_status(bool as_json) {
  // Reading never creates the data home: a missing one holds the default settings.
  const HomeLocation place = locate_data_home();
  const SettingsReading reading = place.exists ? read_sync_settings() : SettingsReading{};
  const SyncSettings& settings = reading.settings;
  const auto last_synced = place.exists ? last_successful_push_time() : std::nullopt;
  const auto now = std::chrono::system_clock::now();
  if (as_json) {
    // `status --json` without its agents (those here and those only the remote has): the
    // same keys, the same shapes.
    nlohmann::ordered_json status = status_json(settings, now, last_synced, {}, {}, reading.damage);
    nlohmann::ordered_json shown = json_document(SYNC_STATUS_JSON_VERSION);
    shown["data_home"] = home_json(place);
    for (auto& [key, value] : status.items()) {
      if (key != JSON_VERSION_KEY && key != "agents" && key != "remote_only_agents") {
        shown[key] = std::move(value);
      }
    }
    std::cout << pretty_json_text(shown) << "\n";
  } else {
    if (reading.damage) std::cout << settings_damage_sentence(*reading.damage) << "\n";
    std::cout << format_sync_status(settings, now, last_synced);
  }
  return EXIT_OK;
}

// Without a URL, the one stored before (sync disabled, or stopped after failures) is used
// again. A local path is stored absolute, so sync works from any directory.
int sync_enable(const std::string& typed_url) {
  std::string remote_url = typed_url;
  if (remote_url.empty()) {
    // Reading never creates the data home, not even for a usage error.
    const SyncSettings stored = locate_data_home().exists ? load_sync_settings() : SyncSettings{};
    if (!stored.remote_url) {
      return report_usage_error("\"sync enable\" needs --remote URL: no remote is stored yet",
                                "sync enable");
    }
    remote_url = *stored.remote_url;
  }
  remote_url = url_to_store(remote_url);
  // git would read a leading '-' as one of its own options.
  if (trim_white_space(remote_url).empty() || remote_url.front() == '-') {
    return report_failure("remote URL must not be blank or begin with '-'");
  }
  const int status = update_or_report([&remote_url](SyncSettings& settings) {
    settings.state = SyncState::Enabled;
    settings.remote_url = remote_url;
    forget_failures(settings);
  });
  if (status != EXIT_OK) return status;
  const std::string shown_url = shown_text(remote_url);
  std::cout << "sync enabled with remote " << shown_url << "\n" << std::flush;
  // Worktrees wired to an earlier URL would go on pushing there. Linked worktrees share one
  // configuration, so one change usually serves them all.
  if (!point_origins_at(remote_url).empty()) {
    std::cout << "origin of the agent worktrees now points at " << shown_url << "\n" << std::flush;
  }
  // A remote that does not answer yet (not created, offline) is no reason to refuse: sync
  // keeps its books and retries. But the user hears of it now, not at the first commit.
  if (const auto unreachable = remote_unreachable_reason(remote_url)) {
    std::cerr << "WARNING: the remote does not answer: " << *unreachable
              << "; sync stays enabled and tries again with the next commit (vesk doctor "
                 "checks it)\n"
              << std::flush;
  }
  return EXIT_OK;
}

// Turns sync off; the URL stays stored, so `vesk sync enable` alone turns it back on.
int disable_sync() {
  bool url_stored = false;
  const int status = update_or_report([&url_stored](SyncSettings& settings) {
    settings.state = SyncState::Declined;
    url_stored = settings.remote_url.has_value();
  });
  if (status != EXIT_OK) return status;
  std::cout << "sync is off (" << double_quoted(enable_sync_command(url_stored))
            << (url_stored ? " turns it back on)\n" : " turns it on)\n");
  return EXIT_OK;
}

// Puts the choice off: once `wait` has passed, `vesk status` and `vesk commit` remind the
// user. Only a choice not made yet can be put off: sync that is on stays on.
int remind_later(std::chrono::seconds wait) {
  const auto now = std::chrono::system_clock::now();
  const SyncState state = locate_data_home().exists ? load_sync_settings().state : SyncState::Unset;
  if (state == SyncState::Enabled || state == SyncState::Failing) {
    return report_failure(
        "sync is on, so there is no choice to put off; \"vesk sync disable\" turns it off");
  }
  const std::string remind_at = format_timestamp(now + wait);
  const int status = update_or_report([&](SyncSettings& settings) {
    settings.state = SyncState::RemindLater;
    settings.remind_after_ts = remind_at;
  });
  if (status != EXIT_OK) return status;
  std::cout << "sync is off for now; the choice is put off until "
            << retry_time_words(remind_at, now)
            << ", when \"vesk status\" and \"vesk commit\" remind you\n";
  return EXIT_OK;
}

// How the commits of hosts' hooks (`vesk commit --hook`) sync from now on. A setting of its
// own, kept whatever state sync is in, so it may be chosen before sync is enabled.
int set_hook_commits(HookCommitSync mode) {
  const int status =
      update_or_report([mode](SyncSettings& settings) { settings.hook_commits = mode; });
  if (status != EXIT_OK) return status;
  if (mode == HookCommitSync::Background) {
    std::cout << "hook commits (vesk commit --hook) now hand their sync to a background process "
                 "and return at once; \"vesk status\" and \"vesk log --sync\" show how it "
                 "went, and --inline syncs one before it returns\n";
  } else {
    std::cout << "hook commits (vesk commit --hook) now sync before they return, as every "
                 "other commit does\n";
  }
  return EXIT_OK;
}

}  // namespace

void add_sync_commands(CLI::App& app, CommandTable& table) {
  auto agent_id = std::make_shared<std::string>();

  CLI::App* async_pull = app.add_subcommand(
      "sync-pull-async", "Start an agent's pull in the background and return at once");
  add_agent_option(*async_pull, *agent_id);
  // The fire-and-forget pull answers every input with exit 0 and checks its id itself.
  table.push_back({async_pull, [agent_id] { return sync_pull_async(*agent_id); },
                   CommandOutput::Answer, HomeUse::NeverFails, SharedArgumentCheck::Command});

  auto pull_options = std::make_shared<PullOptions>();
  CLI::App* pull = app.add_subcommand(
      "sync-pull", "Pull an agent's branch from the sync remote into its worktree");
  add_agent_option(*pull, pull_options->agent_id);
  pull->add_flag("--now", pull_options->ignore_wait,
                 "Pull now, also while waiting after a failed sync");
  // Hidden: only the detached background pull asks for silence.
  pull->add_flag("--quiet", pull_options->quiet)->group("");
  table.push_back(
      {pull, [pull_options] { return sync_pull_now(*pull_options); }, CommandOutput::WhatItDid});

  CLI::App* sync = app.add_subcommand(
      "sync", "Show or change whether agent branches sync (alone: the same as sync status)");
  sync->require_subcommand(0, 1);

  auto as_json = std::make_shared<bool>(false);
  CLI::App* status = sync->add_subcommand("status", "Show the sync settings");
  status->add_flag("--json", *as_json, "Print the settings record as JSON");
  table.push_back({status, [as_json] { return sync_status(*as_json); }});

  auto remote_url = std::make_shared<std::string>();
  CLI::App* enable = sync->add_subcommand("enable", "Sync agent branches with a remote");
  enable
      ->add_option("--remote", *remote_url,
                   "URL of the remote repository; a local path is stored absolute (default: the "
                   "URL stored before)")
      ->type_name("URL");
  table.push_back(
      {enable, [remote_url] { return sync_enable(*remote_url); }, CommandOutput::WhatItDid});

  CLI::App* disable = sync->add_subcommand("disable", "Stop syncing; the remote URL stays stored");
  table.push_back({disable, [] { return disable_sync(); }, CommandOutput::WhatItDid});

  auto remind_after = std::make_shared<std::string>("1d");
  CLI::App* later = sync->add_subcommand("remind-later", "Decide about syncing later");
  later->add_option("--for", *remind_after, "How long until the reminder (30m, 2h, 1d)")
      ->type_name("DURATION")
      ->check(CLI::Validator(
          [](std::string& text) {
            return parse_duration(text) ? std::string()
                                        : "\"" + text + "\" is not a duration like 30m, 2h or 1d";
          },
          ""));
  table.push_back({later, [remind_after] { return remind_later(*parse_duration(*remind_after)); },
                   CommandOutput::WhatItDid});

  auto hook_mode = std::make_shared<std::string>();
  CLI::App* hook_commits = sync->add_subcommand(
      "hook-commits", "Choose how commits made by hosts' hooks (vesk commit --hook) sync");
  hook_commits
      ->add_option("mode", *hook_mode,
                   "background (hand the sync to a background process and return at once) or "
                   "inline (sync before returning, the default)")
      ->required()
      ->type_name("MODE")
      ->check(CLI::Validator(
          [](std::string& text) {
            return parse_hook_commit_sync(text)
                       ? std::string()
                       : "\"" + text + "\" is not a mode: background or inline";
          },
          ""));
  table.push_back({hook_commits,
                   [hook_mode] { return set_hook_commits(*parse_hook_commit_sync(*hook_mode)); },
                   CommandOutput::WhatItDid, HomeUse::Checked, SharedArgumentCheck::Parser,
                   PositionalArguments::HookCommitModes});

  add_sync_now_commands(*sync, table);
  // `vesk sync` alone shows the settings. Entered after its commands, which the table
  // finds first when one of them was chosen.
  table.push_back({sync, [] { return sync_status(false); }});
}

}  // namespace vesk::cli
