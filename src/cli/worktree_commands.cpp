// Worktree commands: an agent's worktree, committing its payload, the flat-layout
// migration, and where the data home is.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "common/tracked/commit.h"
#include "common/tracked/migrate.h"
#include "common/tracked/worktree.h"
#include "common/veskery.h"

namespace vesk::cli {
namespace {

struct CommitOptions {
  std::string agent_id;
  std::string message;
  std::vector<std::string> files;
};

int show_worktree(const std::string& agent_id) {
  auto worktree = ensure_worktree(agent_id);
  if (!worktree.ok()) return report_failure(worktree.error().display());
  std::cout << display_path_text(worktree.value()) << "\n";
  return EXIT_OK;
}

int commit(const CommitOptions& options) {
  // The names reach `git add` as arguments: one beginning with '-' would read as an option,
  // so it is given as the same path spelled "./-name".
  std::vector<std::string> files;
  files.reserve(options.files.size());
  for (const std::string& file : options.files) {
    files.push_back(!file.empty() && file.front() == '-' ? "./" + file : file);
  }
  auto committed = commit_agent_payload(options.agent_id, files, options.message);
  if (!committed.ok()) return report_failure(committed.error().display());
  return EXIT_OK;
}

int migrate() {
  auto migrated = migrate_flat_layout(/*recovery=*/false);
  if (!migrated.ok()) return report_failure(migrated.error().display());
  std::cout << migrated.value() << "\n";
  return EXIT_OK;
}

int show_home() {
  std::cout << display_path_text(data_home()) << "\n";
  return EXIT_OK;
}

}  // namespace

void add_worktree_commands(CLI::App& app, CommandTable& table) {
  auto agent_id = std::make_shared<std::string>();
  CLI::App* worktree =
      app.add_subcommand("worktree", "Create the agent's worktree if needed and print its path");
  add_agent_option(*worktree, *agent_id);
  table.push_back({worktree, [agent_id] { return show_worktree(*agent_id); }});

  auto options = std::make_shared<CommitOptions>();
  CLI::App* commit_command =
      app.add_subcommand("commit", "Commit files already written into the agent's worktree");
  add_agent_option(*commit_command, options->agent_id);
  commit_command->add_option("-m,--message", options->message, "Commit message")
      ->type_name("MESSAGE");
  commit_command
      ->add_option("files", options->files, "Files to commit, relative to the agent's worktree")
      ->required()
      ->type_name("FILE");
  table.push_back({commit_command, [options] { return commit(*options); }});

  CLI::App* migrate_command =
      app.add_subcommand("migrate", "Move agents' files from the old flat layout into worktrees");
  table.push_back({migrate_command, [] { return migrate(); }});

  CLI::App* home = app.add_subcommand("home", "Print the data home directory");
  table.push_back({home, [] { return show_home(); }});
}

}  // namespace vesk::cli
