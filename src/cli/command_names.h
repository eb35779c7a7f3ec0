// The names the command line knows, and the nearest of them to a mistyped word, so that an
// unknown command or option can be answered with a suggestion.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

// Edit distance between two words where inserting, deleting or replacing one character, or
// swapping two neighbours ("stauts" for "status"), each cost one.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate closest to `typed`, if one is close enough to be a plausible typo: at most
// two edits away, or a third of the typed word for longer words. Ties go to the candidate
// listed first. Pure: depends only on its arguments.
std::optional<std::string> nearest_name(std::string_view typed,
                                        const std::vector<std::string>& candidates);

// The known agent id that `id` most likely meant, if it is not itself known: the same but
// for case, or a plausible typo (nearest_name). A difference only in digits ("worker2"
// beside "worker1") is a series of agents made on purpose, not a near miss. Pure.
std::optional<std::string> near_miss_of(std::string_view id, const std::vector<std::string>& known);

// Commands of `group` a user may type: every subcommand but the hidden ones (no help group).
std::vector<std::string> visible_command_names(const CLI::App& group);

// The long option names of `command` ("--json"), including help and version flags.
std::vector<std::string> long_option_names(const CLI::App& command);

// The command of `group` with this name, hidden or not; nullptr when there is none.
CLI::App* subcommand_named(CLI::App& group, std::string_view name);
const CLI::App* subcommand_named(const CLI::App& group, std::string_view name);

// The command at `path` below `root`, its names separated by blanks ("sync enable"); nullptr
// when there is none.
CLI::App* command_at(CLI::App& root, std::string_view path);

// Whether a user-visible command of `group` carries this name.
const CLI::App* find_visible_command(const CLI::App& group, std::string_view name);

}  // namespace vesk::cli
