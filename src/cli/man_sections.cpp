// The hidden `vesk man-sections`: the man page's COMMANDS and EXAMPLES sections in the
// help2man include format, made from the commands' own help, so the page lists every
// command with its options and cannot drift from the tool.
#include "cli/man_sections.h"

#include <cctype>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "cli/command.h"
#include "cli/command_names.h"
#include "cli/help_layout.h"
#include "cli/help_topics.h"
#include "vesk/path_text.h"

namespace vesk::cli {
namespace {

// Text as roff shows it literally: backslashes escaped, and no line read as a request.
std::string roff_text(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// A topic's text as roff: its paragraphs as paragraphs, its indented examples as they stand.
void write_topic(const HelpTopic& topic, std::ostream& out) {
  std::string title(topic.title);
  for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  out << "\n[" << title << "]\n";
  std::istringstream lines{std::string(topic.text)};
  bool in_example = false;
  bool paragraph_open = false;
  for (std::string line; std::getline(lines, line);) {
    const bool example_line = line.starts_with("    ");
    if (example_line && !in_example) {
      out << ".PP\n.RS 4\n.nf\n";
      in_example = true;
    } else if (!example_line && in_example && !line.empty()) {
      out << ".fi\n.RE\n";
      in_example = false;
      paragraph_open = false;
    }
    if (in_example) {
      if (!line.empty()) out << roff_text(line.substr(4));
      out << "\n";
    } else if (line.empty()) {
      paragraph_open = false;
    } else {
      if (!paragraph_open) out << ".PP\n";
      paragraph_open = true;
      out << roff_text(line) << "\n";
    }
  }
  if (in_example) out << ".fi\n.RE\n";
}

void write_man_sections(CLI::App& root, std::ostream& out) {
  out << "[COMMANDS]\n";
  for (const CommandHelp& entry : COMMAND_HELP) {
    CLI::App* command = command_at(root, entry.path);
    if (command == nullptr) continue;
    const std::string parent =
        entry.path.find(' ') == std::string_view::npos
            ? std::string("vesk")
            : "vesk " + std::string(entry.path.substr(0, entry.path.rfind(' ')));
    out << ".SS \"vesk " << entry.path << "\"\n.nf\n"
        << roff_text(command->help(parent)) << ".fi\n";
  }
  for (const HelpTopic& topic : HELP_TOPICS) write_topic(topic, out);
  // In place of the examples help2man would find in `vesk --help`, which it runs together.
  out << "\n[=EXAMPLES]\n";
  for (const CommandHelp& entry : COMMAND_HELP) {
    out << ".TP\n.B vesk " << roff_text(entry.path) << "\n" << roff_text(entry.example) << "\n";
  }
}

}  // namespace

void add_man_sections_command(CLI::App& root, CommandTable& table) {
  auto file = std::make_shared<std::string>();
  CLI::App* command = root.add_subcommand("man-sections", "");
  command->group("");  // hidden: for the build of the man page only
  command->add_option("file", *file, "Where to write them")->required();
  table.push_back({command,
                   [&root, file] {
                     std::ofstream out(path_from_text(*file), std::ios::binary);
                     write_man_sections(root, out);
                     out.close();
                     if (!out) return report_failure("cannot write " + *file);
                     return EXIT_OK;
                   },
                   CommandOutput::Answer, HomeUse::NeverFails});
}

}  // namespace vesk::cli
