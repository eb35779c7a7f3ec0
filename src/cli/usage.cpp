// Usage errors in git's manner, `vesk help CMD`, and the shared argument checks.
#include "cli/usage.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "base/text.h"
#include "cli/command_names.h"
#include "cli/help_topics.h"
#include "vesk/data_home.h"
#include "vesk/tracked/error.h"
#include "vesk/tracked/worktree.h"

namespace vesk::cli {
namespace {

// The commands the user chose, outermost first, ending at the one the parse stopped in.
const CLI::App* chosen_command(const CLI::App& root, std::string& path) {
  // Without a filter, get_subcommands() returns only the subcommands the parse has reached, so the
  // loop follows the user's words down one level at a time and ends where none was chosen.
  const CLI::App* command = &root;
  path = root.get_name();
  for (auto chosen = command->get_subcommands(); !chosen.empty();
       chosen = command->get_subcommands()) {
    command = chosen.front();
    path += " " + command->get_name();
  }
  return command;
}

std::string with_suggestion(const std::string& first_line, std::string_view typed,
                            const std::vector<std::string>& known, const std::string& prefix) {
  // The prefix holds the command words already accepted, so a typo below "sync" is answered with
  // the whole "sync enable" and not just its last word.
  const auto nearest = nearest_name(typed, known);
  if (!nearest) return first_line;
  return first_line + "; did you mean \"" + prefix + *nearest + "\"?";
}

// How an option is written in a message: "--agent ID" for an option, "FILE" for a
// positional argument.
std::string option_words(const CLI::Option& option) {
  // An option with neither a long nor a short name is positional, and its type name is what the
  // help shows for it.
  if (option.get_lnames().empty() && option.get_snames().empty()) return option.get_type_name();
  const std::string name = option.get_name();
  return option.get_type_name().empty() ? name : name + " " + option.get_type_name();
}

// CLI11's own words for a missing option or value ("files is required", "--agent: 1 required
// ID missing") in the tool's: "\"commit\" needs FILE", "--agent needs a value: ID".
std::optional<std::string> missing_text(const CLI::App& command, const std::string& command_name,
                                        const CLI::ParseError& error) {
  // The option's name is cut out of CLI11's message text and looked up again in the command.
  // Wording that does not fit gives nullopt, and usage_error_text then falls back to CLI11's own
  // message.
  const std::string what = error.what();
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    const std::string suffix = " is required";
    // The size is tested first: for a text shorter than the suffix the subtraction would wrap
    // around and substr would throw.
    if (what.size() <= suffix.size() || what.substr(what.size() - suffix.size()) != suffix) {
      return std::nullopt;
    }
    const CLI::Option* option =
        command.get_option_no_throw(what.substr(0, what.size() - suffix.size()));
    // CLI11 also reports a missing subcommand as a RequiredError, and the words before its suffix
    // name no option.
    if (option == nullptr) return std::nullopt;
    return "\"" + command_name + "\" needs " + option_words(*option);
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // "--agent: 1 required ID missing" gives "--agent"; a text without a colon is looked up whole,
    // as find then returns npos.
    const CLI::Option* option = command.get_option_no_throw(what.substr(0, what.find(':')));
    if (option == nullptr) return std::nullopt;
    return option->get_name() + " needs a value: " + option->get_type_name();
  }
  return std::nullopt;
}

}  // namespace

bool no_command_chosen(const CLI::App& root, const CLI::ParseError& error) {
  // The error type alone is not enough: a chosen subcommand or a leftover word shows that the user
  // asked for something, which calls for a real message.
  return dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
         root.get_subcommands().empty() && root.remaining(true).empty();
}

std::string usage_error_text(const CLI::App& root, const CLI::ParseError& error) {
  std::string path;
  const CLI::App* command = chosen_command(root, path);
  // The words after "vesk " that name the command, for quoting it back to the user.
  const std::string command_words = path.size() > root.get_name().size()
                                        ? path.substr(root.get_name().size() + 1) + " "
                                        : std::string();
  const std::vector<std::string> unknown = root.remaining(true);
  const std::vector<std::string> commands = visible_command_names(*command);

  std::string first;
  if (!unknown.empty() && unknown.front().size() > 1 && unknown.front().front() == '-') {
    const std::string option = unknown.front().substr(0, unknown.front().find('='));
    // The global options count too: they may follow the command's name.
    std::vector<std::string> options = long_option_names(*command);
    for (const CLI::App* above = command->get_parent(); above != nullptr;
         above = above->get_parent()) {
      for (std::string& name : long_option_names(*above)) {
        if (std::find(options.begin(), options.end(), name) == options.end()) {
          options.push_back(std::move(name));
        }
      }
    }
    first = with_suggestion("unknown option \"" + option + "\"", option, options, "");
  } else if (!unknown.empty() && !commands.empty()) {
    first = with_suggestion("unknown command \"" + command_words + unknown.front() + "\"",
                            unknown.front(), commands, command_words);
  } else if (!unknown.empty()) {
    first = "unexpected argument \"" + unknown.front() + "\"";
    // `sync enable URL`: the URL belongs to an option.
    if (command->get_option_no_throw("--remote") != nullptr) {
      first += "; did you mean \"--remote " + unknown.front() + "\"?";
    }
  } else if (command != &root && !commands.empty() &&
             dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    first = "\"" + command_words.substr(0, command_words.size() - 1) +
            "\" needs one of its commands: " + comma_joined(commands);
  } else if (const auto missing = missing_text(
                 *command,
                 command_words.empty() ? path : command_words.substr(0, command_words.size() - 1),
                 error)) {
    first = *missing;
  } else {
    first = error.what();
  }
  return "vesk: " + line_breaks_as_spaces(first) + "\nhint: run '" + path + " --help'\n";
}

void check_shared_arguments(CLI::App& root, const CommandTable& table) {
  std::vector<const CLI::App*> self_checked;
  for (const Command& command : table) {
    if (command.shared_arguments == SharedArgumentCheck::Command) {
      self_checked.push_back(command.app);
    }
  }
  const CLI::Validator agent_id(
      [](std::string& value) {
        // To CLI11 an empty string from a validator means accepted, and any other text is the
        // error message.
        return is_valid_id(value) ? std::string() : TrackedError::invalid_id(value).display();
      },
      "");
  const CLI::Validator remote_url(
      [](std::string& value) {
        // git would read a leading '-' as one of its own options.
        if (trim_white_space(value).empty()) return std::string("remote URL must not be blank");
        // front() needs a character, which the blank test above has made sure of.
        if (value.front() == '-') return std::string("remote URL must not begin with '-'");
        return std::string();
      },
      "");

  // The walk starts at the root, so options defined there get the checks too.
  std::vector<CLI::App*> pending = {&root};
  while (!pending.empty()) {
    CLI::App* command = pending.back();
    pending.pop_back();
    for (CLI::Option* option : command->get_options()) {
      if (option->check_lname("agent")) option->check(agent_id);
      if (option->check_lname("remote")) option->check(remote_url);
    }
    // The filter that accepts everything yields all registered subcommands; without it only parsed
    // ones would come back, and before a parse there are none.
    for (CLI::App* sub : command->get_subcommands([](CLI::App*) { return true; })) {
      // Skipping a command skips its whole subtree as well, since its subcommands are then never
      // reached from here.
      if (std::find(self_checked.begin(), self_checked.end(), sub) != self_checked.end()) continue;
      pending.push_back(sub);
    }
  }
}

namespace {

// The commands (and, at the root, the help topics) that may follow in `vesk help`.
std::vector<std::string> help_names(const CLI::App& root, const CLI::App& command) {
  std::vector<std::string> known = visible_command_names(command);
  if (&command == &root) {
    for (const HelpTopic& topic : HELP_TOPICS) known.emplace_back(topic.name);
  }
  return known;
}

// `vesk help WORD...`: the topic or the command's help, or a usage error for a word that
// names neither.
int show_help(const CLI::App& root, const std::vector<std::string>& words) {
  if (words.size() == 1 && find_visible_command(root, words.front()) == nullptr) {
    if (const auto topic = find_help_topic(words.front())) {
      std::cout << topic->title << "\n\n" << topic->text;
      return EXIT_OK;
    }
  }
  const CLI::App* command = &root;
  std::string parent;
  std::string typed;
  for (const std::string& word : words) {
    const CLI::App* next = find_visible_command(*command, word);
    if (next == nullptr) {
      const std::string first = with_suggestion(
          std::string(command == &root ? "unknown command or topic \"" : "unknown command \"") +
              typed + word + "\"",
          word, help_names(root, *command), typed);
      std::cerr << "vesk: " << first << "\nhint: run 'vesk help'\n";
      return EXIT_USAGE;
    }
    parent += (parent.empty() ? "" : " ") + command->get_name();
    typed += word + " ";
    command = next;
  }
  // The root's own help() would describe the chosen "help" command.
  std::cout << (command == &root ? root.get_formatter()->make_help(&root, root.get_name(),
                                                                   CLI::AppFormatMode::Normal)
                                 : command->help(parent));
  return EXIT_OK;
}

}  // namespace

void add_help_command(CLI::App& root, CommandTable& table) {
  auto words = std::make_shared<std::vector<std::string>>();
  CLI::App* help =
      root.add_subcommand("help", "Show the help of a command (vesk help sync enable)");
  help->add_option("command", *words, "The command, one word per level, or a topic (host)")
      ->type_name("COMMAND");
  table.push_back({help, [&root, words] { return show_help(root, *words); }, CommandOutput::Answer,
                   HomeUse::NeverFails});
}

}  // namespace vesk::cli
