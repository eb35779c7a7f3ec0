// The hidden command behind completions/vesk.bash. Completion asks the command tree itself,
// so a command added to the tool completes without touching the script.
#include "cli/completion.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command_names.h"
#include "cli/help_topics.h"
#include "cli/home_place.h"
#include "platform/env.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"

namespace vesk::cli {
namespace {

namespace fs = std::filesystem;

// Words that tell the script to complete names from the disk instead.
constexpr std::string_view COMPLETE_DIRECTORIES = "@directories";
constexpr std::string_view COMPLETE_FILES = "@files";

// Durations as `--for` takes them.
const std::vector<std::string> DURATIONS = {"30m", "1h", "2h", "4h", "1d", "2d", "7d"};

// A commit names files in the agent's worktree: offer those, relative to it, at most this
// many so that a huge worktree cannot stall the shell.
constexpr std::size_t WORKTREE_FILE_LIMIT = 2000;

std::vector<std::string> worktree_files(const std::string& agent_id) {
  std::vector<std::string> files;
  if (!agent_exists(agent_id)) return files;
  const fs::path worktree = HomeLayout{locate_data_home().path}.agent(agent_id);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(worktree, ec), end;
       !ec && it != end && files.size() < WORKTREE_FILE_LIMIT; it.increment(ec)) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    if (const auto text = path_text(it->path().lexically_relative(worktree))) {
      files.push_back(slash_text(*text));
    }
  }
  return files;
}

// After `vesk help WORD...`: the commands that the words so far lead to.
std::vector<std::string> help_words(const CLI::App& root, const std::vector<std::string>& words) {
  const CLI::App* command = &root;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const CLI::App* sub = find_visible_command(*command, words[i]);
    if (sub == nullptr) return {};
    command = sub;
  }
  std::vector<std::string> names = visible_command_names(*command);
  std::erase(names, "help");
  if (command == &root) {
    for (const HelpTopic& topic : HELP_TOPICS) names.emplace_back(topic.name);
  }
  return names;
}

// What the command's positional arguments name.
PositionalArguments positionals_of(const CommandTable& table, const CLI::App* command) {
  const auto entry = std::find_if(table.begin(), table.end(),
                                  [command](const Command& entry) { return entry.app == command; });
  return entry == table.end() ? PositionalArguments::Other : entry->positionals;
}

// Where the words typed so far lead: the innermost command named, the long options given to
// it and how many words that are not options, an option still waiting for its value, and the
// agent named with --agent.
struct TypedWords {
  const CLI::App* command = nullptr;
  std::string pending_option;
  std::string agent_id;
  std::vector<std::string> given;
  std::size_t positionals = 0;
};

// The value of the option before it: an agent names the worktree whose files are offered, and
// a data home is the one whose agents and files the command will use.
void take_option_value(TypedWords& typed, const std::string& word) {
  if (typed.pending_option == "--agent") typed.agent_id = word;
  if (typed.pending_option == "--home") {
    std::error_code ec;
    const auto absolute = path_text(fs::absolute(path_from_text(word), ec));
    if (!ec && absolute) (void)platform::set_env("ZEM_HOME", *absolute);
  }
  typed.pending_option.clear();
}

// The option called `name`, looked up on the command and, as the global options are taken
// after a command's name too, on the commands around it.
const CLI::Option* find_option(const CLI::App* command, const std::string& name) {
  const CLI::Option* option = nullptr;
  for (const CLI::App* at = command; at != nullptr && option == nullptr; at = at->get_parent()) {
    option = at->get_option_no_throw(name);
  }
  return option;
}

void take_option(TypedWords& typed, const std::string& word) {
  const std::string name = word.substr(0, word.find('='));
  const CLI::Option* option = find_option(typed.command, name);
  if (option == nullptr) return;
  const std::string long_name =
      option->get_lnames().empty() ? name : "--" + option->get_lnames().front();
  typed.given.push_back(long_name);
  // A flag takes no value, and neither does "--agent=ID".
  if (option->get_expected_max() > 0 && name == word) typed.pending_option = long_name;
}

TypedWords walk_words(const CLI::App& root, const std::vector<std::string>& words) {
  TypedWords typed;
  typed.command = &root;
  for (const std::string& word : words) {
    if (!typed.pending_option.empty()) {
      take_option_value(typed, word);
    } else if (const CLI::App* sub = find_visible_command(*typed.command, word)) {
      typed.command = sub;
      typed.given.clear();
      typed.positionals = 0;
    } else if (word.starts_with('-')) {
      take_option(typed, word);
    } else {
      ++typed.positionals;
    }
  }
  return typed;
}

// The values an option waiting for one takes, where they can be known; a message, a count or
// a name offers nothing.
std::vector<std::string> option_values(const std::string& option) {
  if (option == "--agent") return known_agents();
  if (option == "--for") return DURATIONS;
  if (option == "--home") return {std::string(COMPLETE_DIRECTORIES)};
  if (option == "--remote") return {std::string(COMPLETE_FILES)};
  return {};
}

// The long options of the command still to offer: one given once is not offered again, unless
// it takes many; nor is one that an option given excludes (--inline after --background).
std::vector<std::string> options_to_offer(const CLI::App& command,
                                          const std::vector<std::string>& given) {
  const auto is_given = [&given](const std::string& option) {
    return std::find(given.begin(), given.end(), option) != given.end();
  };
  const auto excluded = [&is_given](const CLI::Option& option) {
    const auto excludes = option.get_excludes();
    return std::any_of(excludes.begin(), excludes.end(), [&is_given](const CLI::Option* other) {
      return !other->get_lnames().empty() && is_given("--" + other->get_lnames().front());
    });
  };
  std::vector<std::string> offered;
  for (const std::string& option : long_option_names(command)) {
    const CLI::Option* parsed = command.get_option_no_throw(option);
    const bool repeats = parsed != nullptr && parsed->get_items_expected_max() > 1;
    if (parsed != nullptr && excluded(*parsed)) continue;
    if (repeats || !is_given(option)) offered.push_back(option);
  }
  return offered;
}

// What may follow `words` (the words already typed after "vesk"): the commands of the
// innermost command named so far and its long options; after an option that takes a value,
// the values it takes where they can be known.
std::vector<std::string> next_words(const CLI::App& root, const CommandTable& table,
                                    const std::vector<std::string>& words) {
  // Options in front of the command (--home DIR) count for the data home, not for help.
  std::size_t first_command = 0;
  while (first_command + 1 < words.size() && words[first_command] == "--home") first_command += 2;
  if (first_command < words.size() && words[first_command] == "help") {
    return help_words(root,
                      {words.begin() + static_cast<std::ptrdiff_t>(first_command), words.end()});
  }
  const TypedWords typed = walk_words(root, words);
  if (!typed.pending_option.empty()) return option_values(typed.pending_option);

  std::vector<std::string> result = visible_command_names(*typed.command);
  for (std::string& option : options_to_offer(*typed.command, typed.given)) {
    result.push_back(std::move(option));
  }
  const PositionalArguments named = positionals_of(table, typed.command);
  if (named == PositionalArguments::WorktreeFiles && !typed.agent_id.empty()) {
    for (std::string& file : worktree_files(typed.agent_id)) result.push_back(std::move(file));
  }
  // One mode, once.
  if (named == PositionalArguments::HookCommitModes && typed.positionals == 0) {
    result.insert(result.end(), {"background", "inline"});
  }
  return result;
}

}  // namespace

void add_completion_command(CLI::App& root, CommandTable& table) {
  CLI::App* complete = root.add_subcommand("completion-words", "");
  complete->group("");  // hidden: for the completion script only
  complete->set_help_flag();
  complete->prefix_command();  // the typed words are left unparsed, options and all
  table.push_back({complete,
                   [&root, &table, complete] {
                     for (const std::string& word :
                          next_words(root, table, complete->remaining())) {
                       std::cout << word << "\n";
                     }
                     return EXIT_OK;
                   },
                   CommandOutput::Answer, HomeUse::NeverFails});
}

}  // namespace vesk::cli
