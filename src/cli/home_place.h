// The words that name this run's data home (as locate_data_home finds it, creating nothing) in
// messages, and the agents found there without creating anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/data_home.h"

namespace vesk::cli {

// "--home", "ZEM_HOME" or "default": where the data home came from (locate_data_home,
// vesk/data_home.h), as the user set it.
std::string_view home_source_text(HomeSource source);

// "/home/u/.local/share/zem (from default)"; "... (from --home, does not exist yet)".
std::string home_place_words(const HomeLocation& place);

// Whether the agent has a worktree in this run's data home. Creates nothing.
bool agent_exists(std::string_view agent_id);

// Ids of the agents with a worktree in this run's data home, in byte order. Creates nothing.
std::vector<std::string> known_agents();

// The data home whose agent worktree holds `dir` (…/psyches/tracked/agents/<id>/…), if any.
std::optional<std::filesystem::path> home_around(const std::filesystem::path& dir);

// "/x/home (from --home)": the path and where it came from, for messages about the home
// itself.
std::string home_source_words(const HomeLocation& place);

// The text for the library's fatal stop of the data home (DataHomeFatal), naming where the
// home came from: "cannot create the data home /proc/x (from --home): No such file or
// directory", "data home /x (from ZEM_HOME) is not usable: not a directory". A stop about a
// place inside the home gets the home and its source after it.
std::string home_fatal_text(std::string_view fatal_text);

// When the current directory lies in an agent worktree of another data home than this run's:
// "the current directory is inside data home X: use \"vesk --home X ...\" to work there".
// Every failure line ends with it (report_failure), so a command run from the wrong place
// says where the user is.
std::optional<std::string> other_home_hint();

// The failure text for an agent that has no worktree here: it names the data home and where
// it came from, lists the known agents and says how to create one.
std::string unknown_agent_text(std::string_view agent_id);

// The failure text for an id that opens the worktree of an agent apart from it only by case,
// `twin` (agent_case_twin): it names the data home, why, and the command that opens `twin`.
std::string case_twin_text(std::string_view agent_id, std::string_view twin);

// For a command that needs an existing agent: nullopt when the agent has a worktree here,
// else the exit status after printing unknown_agent_text.
std::optional<int> refuse_unknown_agent(std::string_view agent_id);

}  // namespace vesk::cli
