// The guides `vesk help TOPIC` prints beside the commands' own help: one text each, which the
// man page and the README carry as they stand.
#pragma once

#include <optional>
#include <string_view>

namespace vesk::cli {

struct HelpTopic {
  std::string_view name;     // what follows `vesk help`: "host"
  std::string_view title;    // the heading: "Wiring a host"
  std::string_view summary;  // one line for the topic list
  // Paragraphs separated by blank lines; lines indented by four blanks are an example, shown
  // as they stand. At most 90 columns.
  std::string_view text;
};

extern const HelpTopic HELP_TOPICS[1];

// The topic of that name; nullopt when there is none.
std::optional<HelpTopic> find_help_topic(std::string_view name);

}  // namespace vesk::cli
