// Edit distance and the command tree's visible names.
#include "cli/command_names.h"

#include <algorithm>
#include <cctype>

namespace vesk::cli {

// Measures how far apart two words are, picks suggestions by that measure, and looks up names in a
// CLI11 command tree. edit_distance feeds nearest_name, which keeps the closest candidate within a
// limit; near_miss_of puts an exact and a case-blind comparison before it and a digit comparison
// after it. The other lookups walk the direct subcommands of an App and hand back copied names or
// pointers into that tree. No state is kept between calls.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the classic table are enough: the swap looks two rows back.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  // Row 0: building the first j characters of b from nothing takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
      // For "stauts" and "status", i = 5 and j = 5 find "ut" against "tu": before[3] is 0, so the
      // swap costs 1 where two replacements cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // Rotates the rows: the finished row becomes previous, and the oldest becomes current, to be
    // overwritten. The result is therefore read from previous, which also holds for an empty a,
    // when the loop never runs.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::optional<std::string> nearest_name(std::string_view typed,
                                        const std::vector<std::string>& candidates) {
  // Up to 8 typed characters allow 2 edits, 9 allow 3, 12 allow 4.
  const std::size_t allowed = std::max<std::size_t>(2, typed.size() / 3);
  std::optional<std::string> best;
  // One past the limit, so the strict comparison below still admits a distance equal to it.
  std::size_t best_distance = allowed + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = edit_distance(typed, candidate);
    // A short word is a few edits away from every other short word: demand that some of
    // it survives, so "x" does not suggest "log".
    if (distance >= std::max(typed.size(), candidate.size())) continue;
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

namespace {

std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string without_digits(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c < '0' || c > '9') kept += c;
  }
  return kept;
}

}  // namespace

std::optional<std::string> near_miss_of(std::string_view id,
                                        const std::vector<std::string>& known) {
  if (std::find(known.begin(), known.end(), id) != known.end()) return std::nullopt;
  // Case goes first because each changed letter counts as an edit: "BRISK" is 5 away from "brisk",
  // too far for nearest_name.
  for (const std::string& other : known) {
    if (lower_case(other) == lower_case(id)) return other;
  }
  auto nearest = nearest_name(id, known);
  if (!nearest || without_digits(*nearest) == without_digits(id)) return std::nullopt;
  return nearest;
}

std::vector<std::string> visible_command_names(const CLI::App& group) {
  std::vector<std::string> names;
  // The accept-all filter matters: without an argument, get_subcommands returns only the
  // subcommands that were parsed.
  for (const CLI::App* command : group.get_subcommands([](const CLI::App*) { return true; })) {
    if (!command->get_group().empty() && !command->get_name().empty()) {
      names.push_back(command->get_name());
    }
  }
  return names;
}

std::vector<std::string> long_option_names(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

CLI::App* subcommand_named(CLI::App& group, std::string_view name) {
  for (CLI::App* command : group.get_subcommands([](CLI::App*) { return true; })) {
    if (command->get_name() == name) return command;
  }
  return nullptr;
}

CLI::App* command_at(CLI::App& root, std::string_view path) {
  CLI::App* command = &root;
  std::size_t start = 0;
  while (command != nullptr && start <= path.size()) {
    // For "sync enable", end is 4 and then 11, the path's size; start then becomes 12 and the loop
    // ends.
    const std::size_t end = std::min(path.find(' ', start), path.size());
    command = subcommand_named(*command, path.substr(start, end - start));
    start = end + 1;
  }
  return command;
}

const CLI::App* subcommand_named(const CLI::App& group, std::string_view name) {
  for (const CLI::App* command : group.get_subcommands([](const CLI::App*) { return true; })) {
    if (command->get_name() == name) return command;
  }
  return nullptr;
}

const CLI::App* find_visible_command(const CLI::App& group, std::string_view name) {
  for (const CLI::App* command : group.get_subcommands([](const CLI::App*) { return true; })) {
    if (!command->get_group().empty() && command->get_name() == name) return command;
  }
  return nullptr;
}

}  // namespace vesk::cli
