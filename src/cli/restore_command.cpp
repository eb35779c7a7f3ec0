// `vesk restore --agent ID FILE... --from COMMIT | --at TIME | --machine NAME`: writes an
// earlier version of the agent's files back into its worktree and commits it on top. The
// library finds the version, refuses what would lose text and commits; this prints its report.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/commit_report.h"
#include "cli/home_place.h"
#include "cli/time_words.h"
#include "common/tracked/restore.h"
#include "vesk/stamp.h"

namespace vesk::cli {
namespace {

// Parsed option values land in one shared RestoreOptions, which the action stored in the command
// table reads when it runs. The action turns the occurrence count of --from, --at and --machine
// into flags, and those flags, not the strings, decide which version is asked for. One flag must
// be set, no more and no less, and the agent must be known before restore_files is called. Its
// report then goes to stdout, a line per file and then the commit; a refusal becomes an exit
// status with its text on stderr.
struct RestoreOptions {
  std::string agent_id;
  std::vector<std::string> files;
  std::string from;
  std::string at;
  std::string machine;
  bool force = false;
};

constexpr std::string_view VERSION_OPTIONS = "--from COMMIT, --at TIME, --machine NAME";

int usage_error(const std::string& text) {
  std::cerr << "vesk: " << text << "\nhint: run 'vesk restore --help'\n" << std::flush;
  return EXIT_USAGE;
}

// "1a2b3c4 (laptop, 2025-03-04T05:06:07Z)"
std::string version_words(const PayloadCommit& version) {
  // A commit without the machine trailer leaves out the name and its comma, giving "1a2b3c4
  // (2025-03-04T05:06:07Z)".
  const auto machine = version.trailer(STAMP_MACHINE_KEY);
  return version.short_id + " (" + (machine ? *machine + ", " : std::string()) + version.time + ")";
}

std::string file_line(const RestoredFile& file) {
  const std::string edits = file.replaced_edits ? ", replacing its uncommitted edits" : "";
  switch (file.outcome) {
    case RestoreOutcome::Restored:
      return "restored " + file.path + " from " + version_words(file.version) + edits;
    case RestoreOutcome::AlreadyThere:
      return file.path + " is already as in " + version_words(file.version);
    case RestoreOutcome::BackToLastCommit:
      return file.path + " is back as in " + version_words(file.version) +
             ", the last commit's version" + edits;
  }
  // With no default in the switch, a compiler that checks enum switches can point at an outcome
  // added later; this return still gives such a value a line.
  return file.path;
}

// Which of the version options the user gave.
struct ChosenVersion {
  // The action in add_restore_commands fills these by position, so from, at, machine must stay in
  // this order; swapping two would still compile.
  bool from = false;
  bool at = false;
  bool machine = false;
};

int restore(const RestoreOptions& options, ChosenVersion chosen) {
  // Counts flags as 0 or 1: --from with --machine gives 2 and is a usage error, decided before the
  // agent is looked up.
  const int count = static_cast<int>(chosen.from) + static_cast<int>(chosen.at) +
                    static_cast<int>(chosen.machine);
  if (count == 0) return usage_error("\"restore\" needs one of " + std::string(VERSION_OPTIONS));
  if (count > 1) {
    return usage_error("\"restore\" takes only one of " + std::string(VERSION_OPTIONS));
  }
  if (const auto refused = refuse_unknown_agent(options.agent_id)) return *refused;

  // Just one flag is set by now, so --from is the case left when neither branch below applies.
  VersionChoice version = FromCommit{options.from};
  if (chosen.at) {
    // The option's check has read it already; "2h" counts back from this moment.
    version = AsOfTime{*parse_time_words(options.at, std::chrono::system_clock::now())};
  } else if (chosen.machine) {
    version = FromMachine{options.machine};
  }
  auto restored = restore_files(options.agent_id, {options.files, version, options.force});
  if (!restored.ok()) return report_failure(restored.error().text);

  const RestoreReport& report = restored.value();
  for (const RestoredFile& file : report.files) std::cout << file_line(file) << "\n";
  // No commit is a success too, as when the files already match the chosen version.
  if (report.commit) {
    print_commit_report(options.agent_id, *report.commit);
  } else {
    std::cout << "nothing to commit\n";
  }
  return EXIT_OK;
}

}  // namespace

void add_restore_commands(CLI::App& app, CommandTable& table) {
  // The parser writes through references into this object after the function has returned; the
  // copy of the pointer held by the action keeps it alive until then.
  auto options = std::make_shared<RestoreOptions>();
  CLI::App* command = app.add_subcommand(
      "restore",
      "Bring back an earlier version of files as a new commit (one of --from, --at, --machine)");
  add_agent_option(*command, options->agent_id);
  CLI::Option* from = command
                          ->add_option("--from", options->from,
                                       "The version in this commit (an id, abbreviated or whole)")
                          ->type_name("COMMIT");
  CLI::Option* at =
      command
          ->add_option("--at", options->at,
                       "The version as of TIME: 2025-03-04T05:06:07Z, or a time ago (2h, 1d)")
          ->type_name("TIME")
          ->check(CLI::Validator(
              [](std::string& text) {
                // An empty string means valid to CLI11, and other text is the error message. The
                // text itself is left unchanged, so restore() parses it again.
                return parse_time_words(text, std::chrono::system_clock::now())
                           ? std::string()
                           : "\"" + text +
                                 "\" is not a time: give one as 2025-03-04T05:06:07Z or a time "
                                 "ago such as 2h";
              },
              ""));
  CLI::Option* machine =
      command->add_option("--machine", options->machine, "The newest version made on this machine")
          ->type_name("NAME");
  command->add_flag("--force", options->force, "Replace uncommitted edits to the files");
  command->add_option("files", options->files, "Files to restore, relative to the agent's worktree")
      ->required()
      ->type_name("FILE");
  table.push_back(
      {command,
       [options, from, at, machine] {
         // Counting occurrences tells an option that was given from one left out without relying
         // on its value.
         return restore(*options, {from->count() > 0, at->count() > 0, machine->count() > 0});
       },
       CommandOutput::WhatItDid, HomeUse::Checked, SharedArgumentCheck::Parser,
       PositionalArguments::WorktreeFiles});
}

}  // namespace vesk::cli
