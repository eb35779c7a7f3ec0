// Worktree commands: an agent's worktree, committing its payload, the flat-layout
// migration, and where the data home is.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "cli/background_pull.h"
#include "cli/command.h"
#include "cli/commit_report.h"
#include "cli/commit_request.h"
#include "cli/home_place.h"
#include "cli/new_agent.h"
#include "common/sync/sync_failure.h"
#include "common/tracked/migrate.h"
#include "platform/file_info.h"
#include "vesk/agent_join.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/tracked/commit.h"
#include "vesk/tracked/locks.h"
#include "vesk/tracked/worktree.h"

namespace vesk::cli {
namespace {

struct CommitOptions {
  std::string agent_id;
  std::string message;
  std::vector<std::string> files;
  bool background = false;   // --background: this commit's sync runs in a detached process
  bool inline_sync = false;  // --inline: this commit syncs before it returns
  bool hook = false;         // --hook: made by a host's hook; syncs as hook_commits says
};

// --background and --inline decide for one commit; a hook's commit otherwise syncs as
// `vesk sync hook-commits` chose.
SyncAfterCommit sync_after(const CommitOptions& options) {
  if (options.background) return SyncAfterCommit::Later;
  if (options.inline_sync) return SyncAfterCommit::Now;
  return options.hook ? SyncAfterCommit::ForHook : SyncAfterCommit::Now;
}

// What opening the agent did, when it did more than reuse its worktree. A new agent is
// announced with the agents that were there before.
void report_join(const std::string& agent_id, const JoinReport& joined,
                 const std::vector<std::string>& known_before) {
  switch (joined.outcome) {
    case JoinOutcome::Existing:
      return;
    case JoinOutcome::Created:
      announce_new_agent(agent_id, known_before);
      return;
    case JoinOutcome::BroughtIn:
      std::clog << "brought in " << agent_id << " from the remote\n" << std::flush;
      return;
    case JoinOutcome::CreatedUnchecked:
      announce_new_agent(agent_id, known_before);
      std::clog << "WARNING: made " << agent_id
                << " as a new agent without checking the remote, which could not be asked ("
                << (joined.remote_error ? failure_words(*joined.remote_error) : "no answer")
                << "); if another machine has it, its next sync joins the two\n"
                << std::flush;
      return;
  }
}

struct WorktreeOptions {
  std::string agent_id;
  bool insist_new = false;  // --new: make the agent even when its id is close to a known one
};

int show_worktree(const WorktreeOptions& options) {
  const std::string& agent_id = options.agent_id;
  // A typo of a known id is questioned before anything is made or brought in.
  const bool is_new = !agent_exists(agent_id);
  const std::vector<std::string> known_before =
      is_new ? known_agents() : std::vector<std::string>{};
  if (is_new) {
    if (const auto refused = question_new_agent(agent_id, options.insist_new)) return *refused;
  }
  auto lock = lock_agent(agent_id);
  if (!lock.ok()) return report_failure(lock.error().display());
  auto joined = join_or_create_worktree(lock.value());
  if (!joined.ok()) {
    const TrackedError& error = joined.error();
    if (error.kind() == TrackedError::Kind::CaseTwin) {
      return report_failure(case_twin_text(agent_id, error.twin()));
    }
    return report_failure(error.display());
  }
  report_join(agent_id, joined.value(), known_before);
  std::cout << display_path_text(joined.value().worktree) << "\n";
  return EXIT_OK;
}

// Hands the commit's sync to one detached process, which waits for this command's hold on the
// agent and then pulls and pushes; its outcome is in status and the sync log.
void report_background_sync(const AgentId& agent) {
  const auto started = start_background_sync(agent);
  if (started.ok()) {
    std::cout << "sync: started in the background (\"vesk status\" and \"vesk log --sync\" "
                 "show how it went)\n";
  } else {
    std::cerr << "sync not started: " << started.error() << "; \"vesk sync now --agent "
              << agent.text() << "\" runs it\n"
              << std::flush;
  }
}

int commit(const CommitOptions& options) {
  if (const auto refused = refuse_unknown_agent(options.agent_id)) return *refused;
  // The data home is resolved here once for the checks of the request and a failure's words.
  const fs::path worktree = agent_dir(options.agent_id);
  if (const auto outside = file_outside_worktree(options.agent_id, options.files, worktree)) {
    return report_failure(*outside);
  }
  if (const auto missing = file_not_in_worktree(options.agent_id, options.files, worktree)) {
    return report_failure(*missing);
  }
  // One hold of the lock over the commit, its sync and its id, so that what is printed is
  // this commit and no other command's.
  auto lock = lock_agent(options.agent_id);
  if (!lock.ok()) return report_failure(lock.error().display());
  auto committed = commit_and_sync(
      lock.value(), options.files,
      options.message.empty() ? default_commit_subject(options.files) : options.message,
      sync_after(options));
  if (!committed.ok()) {
    const TrackedError& error = committed.error();
    if (error.nothing_staged()) {
      return report_failure("nothing to commit: " + comma_joined(options.files) +
                            " did not change");
    }
    // A step past its time limit says which step and which limit.
    return report_failure(error.display() +
                          (error.context().empty() ? "" : " (" + error.context() + ")"));
  }
  // The id after the sync: a pull that rebased the commit gave it a new one.
  print_commit_report(options.agent_id, committed.value());
  if (committed.value().sync_due) report_background_sync(lock.value().agent());
  return EXIT_OK;
}

int migrate() {
  // The old layout lives in the tracked directory: without one there is nothing to move, and
  // nothing is created to find that out.
  const HomeLocation place = locate_data_home();
  if (!place.is_directory || !platform::path_exists(HomeLayout{place.path}.tracked())) {
    std::cout << "moved no agents: data home " << home_place_words(place)
              << " has no old flat layout\n";
    return EXIT_OK;
  }
  auto migrated = migrate_flat_layout(/*recovery=*/false);
  if (!migrated.ok()) return report_failure(migrated.error().display());
  const std::size_t count = migrated.value();
  if (count == 0) {
    std::cout << "moved no agents: nothing is left in the old flat layout\n";
  } else {
    std::cout << "moved " << count << (count == 1 ? " agent" : " agents")
              << " from the old flat layout into worktrees\n";
  }
  return EXIT_OK;
}

// Only names the place: a missing data home stays missing, and says so on stderr.
int show_home() {
  const HomeLocation place = locate_data_home();
  std::cout << display_path_text(place.path) << "\n" << std::flush;
  if (!place.exists) {
    std::cerr << "data home " << home_place_words(place)
              << "; it is created by the first \"vesk worktree --agent ID\"\n";
  }
  return EXIT_OK;
}

}  // namespace

void add_worktree_commands(CLI::App& app, CommandTable& table) {
  auto worktree_options = std::make_shared<WorktreeOptions>();
  CLI::App* worktree = app.add_subcommand("worktree",
                                          "Create the agent's worktree if needed (from the sync "
                                          "remote when it has the agent) and print its path");
  add_agent_option(*worktree, worktree_options->agent_id);
  worktree->add_flag("--new", worktree_options->insist_new,
                     "Make the agent even when its id is close to a known one (\"Brisk\" beside "
                     "\"brisk\"), which is otherwise refused as a likely typo");
  table.push_back({worktree, [worktree_options] { return show_worktree(*worktree_options); }});

  auto options = std::make_shared<CommitOptions>();
  CLI::App* commit_command =
      app.add_subcommand("commit", "Commit files already written into the agent's worktree");
  add_agent_option(*commit_command, options->agent_id);
  commit_command->add_option("-m,--message", options->message, "Commit message")
      ->type_name("MESSAGE");
  CLI::Option* background =
      commit_command->add_flag("--background", options->background,
                               "Commit, hand the sync to a background process and return at once");
  commit_command
      ->add_flag("--inline", options->inline_sync,
                 "Sync before returning, also for a hook's commit when hook commits sync in the "
                 "background")
      ->excludes(background);
  commit_command->add_flag("--hook", options->hook,
                           "Made by a host's hook: sync as \"vesk sync hook-commits\" chose "
                           "(inline unless set to background)");
  commit_command
      ->add_option("files", options->files, "Files to commit, relative to the agent's worktree")
      ->required()
      ->type_name("FILE");
  table.push_back({commit_command, [options] { return commit(*options); }, CommandOutput::WhatItDid,
                   HomeUse::Checked, SharedArgumentCheck::Parser,
                   PositionalArguments::WorktreeFiles});

  CLI::App* migrate_command =
      app.add_subcommand("migrate", "Move agents' files from the old flat layout into worktrees");
  table.push_back({migrate_command, [] { return migrate(); }, CommandOutput::WhatItDid});

  CLI::App* home = app.add_subcommand("home", "Print the data home directory");
  table.push_back({home, [] { return show_home(); }});
}

}  // namespace vesk::cli
