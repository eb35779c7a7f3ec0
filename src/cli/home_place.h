// Where this run's data home is and why, found without creating anything, so that read-only
// commands leave a missing home missing and every message can name the place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

// Where the data home of this run came from.
enum class HomeSource { Option, Environment, Default };

// "--home", "ZEM_HOME" or "default".
std::string_view home_source_text(HomeSource source);

// The environment variable through which `--home DIR` reaches the rest of the run (and the
// background processes it starts): it says that ZEM_HOME was set from the option.
inline constexpr std::string_view HOME_FROM_OPTION_ENV = "VESK_HOME_FROM_OPTION";

struct HomePlace {
  std::filesystem::path path;
  HomeSource source = HomeSource::Default;
  bool exists = false;        // something is there (of any kind)
  bool is_directory = false;  // and it is a directory
};

// The data home this run uses, as data_home() resolves it, without creating it. Throws
// DataHomeFatal when the platform default cannot be determined, as data_home() does.
HomePlace find_home_place();

// "/home/u/.local/share/zem (from default)"; "... (from --home, does not exist yet)".
std::string home_place_words(const HomePlace& place);

// Whether the agent has a worktree in this run's data home. Creates nothing.
bool agent_exists(std::string_view agent_id);

// Ids of the agents with a worktree in this run's data home, in byte order. Creates nothing.
std::vector<std::string> known_agents();

// The data home whose agent worktree holds `dir` (…/psyches/tracked/agents/<id>/…), if any.
std::optional<std::filesystem::path> home_around(const std::filesystem::path& dir);

// "/x/home (from --home)": the path and where it came from, for messages about the home
// itself.
std::string home_source_words(const HomePlace& place);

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
