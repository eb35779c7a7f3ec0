// The hidden command behind completions/vesk.bash. Completion asks the command tree itself,
// so a command added to the tool completes without touching the script.
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_names.h"
#include "cli/usage.h"

namespace vesk::cli {
namespace {

// What may follow `words` (the words already typed after "vesk"): the commands of the
// innermost command named so far and its long options. Nothing after an option that takes
// a value, so that the shell falls back to completing file names.
std::vector<std::string> next_words(const CLI::App& root, const std::vector<std::string>& words) {
  const CLI::App* command = &root;
  bool value_expected = false;
  for (const std::string& word : words) {
    if (value_expected) {
      value_expected = false;
      continue;
    }
    if (const CLI::App* sub = find_visible_command(*command, word)) {
      command = sub;
      continue;
    }
    if (word.rfind("--", 0) == 0 && word.find('=') == std::string::npos) {
      const CLI::Option* option = command->get_option_no_throw(word);
      value_expected = option != nullptr && option->get_type_size_max() > 0;
    }
  }
  if (value_expected) return {};
  std::vector<std::string> result = visible_command_names(*command);
  for (const std::string& option : long_option_names(*command)) result.push_back(option);
  return result;
}

}  // namespace

void add_completion_command(CLI::App& root, CommandTable& table) {
  CLI::App* complete = root.add_subcommand("completion-words", "");
  complete->group("");  // hidden: for the completion script only
  complete->set_help_flag();
  complete->prefix_command();  // the typed words are left unparsed, options and all
  table.push_back({complete, [&root, complete] {
                     for (const std::string& word : next_words(root, complete->remaining())) {
                       std::cout << word << "\n";
                     }
                     return EXIT_OK;
                   }});
}

}  // namespace vesk::cli
