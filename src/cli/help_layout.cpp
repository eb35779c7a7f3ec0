// Grouped, example-bearing help on top of CLI11's formatter.
#include "cli/help_layout.h"

#include <memory>
#include <string>
#include <vector>

#include "cli/command_names.h"
#include "cli/help_topics.h"

namespace vesk::cli {
namespace {

// CLI11's formatter, except that the root's commands are listed group by group in the
// order of COMMAND_HELP rather than in the order the command groups were added.
class GroupedFormatter : public CLI::Formatter {
 public:
  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override {
    if (app->get_parent() != nullptr || mode == CLI::AppFormatMode::All) {
      return CLI::Formatter::make_subcommands(app, mode);
    }
    std::string out;
    std::string_view group;
    for (const CommandHelp& entry : COMMAND_HELP) {
      if (entry.group.empty()) continue;
      const CLI::App* command = subcommand_named(*app, entry.path);
      if (command == nullptr) continue;
      if (entry.group != group) {
        group = entry.group;
        out += "\n" + std::string(group) + ":\n";
      }
      out += make_subcommand(command);
    }
    return out;
  }

  // An option's value name and nothing more: CLI11's "Needs:", "Excludes:", "REQUIRED" and
  // "=default" notes are parser words; the description says how an option goes with others.
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_type_size() == 0 || option->get_type_name().empty()) return "";
    std::string text = " " + option->get_type_name();
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size) text += " ...";
    return text;
  }
};

// Every command formats its help the same way as the root.
void use_formatter(CLI::App& command, const std::shared_ptr<CLI::Formatter>& formatter) {
  command.formatter(formatter);
  for (CLI::App* sub : command.get_subcommands({})) use_formatter(*sub, formatter);
}

}  // namespace

void lay_out_help(CLI::App& root) {
  for (const CommandHelp& entry : COMMAND_HELP) {
    CLI::App* command = command_at(root, entry.path);
    if (command == nullptr) continue;
    if (!entry.group.empty()) command->group(std::string(entry.group));
    command->footer("Example:\n  " + std::string(entry.example));
  }
  std::string examples = "Examples:";
  for (const CommandHelp& entry : COMMAND_HELP) {
    if (entry.path == "worktree" || entry.path == "commit" || entry.path == "sync enable" ||
        entry.path == "status") {
      examples += "\n  " + std::string(entry.example);
    }
  }
  std::string topics = "Topics:";
  for (const HelpTopic& topic : HELP_TOPICS) {
    topics += "\n  vesk help " + std::string(topic.name) + "    " + std::string(topic.title) +
              ": " + std::string(topic.summary);
  }
  root.footer(examples + "\n\n" + topics +
              "\n\nRun 'vesk help COMMAND' for a command's options and an example.");
  auto formatter = std::make_shared<GroupedFormatter>();
  formatter->column_width(34);
  use_formatter(root, formatter);
}

}  // namespace vesk::cli
