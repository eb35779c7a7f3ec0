// Finding the data home without creating it, and the words that name it in messages.
#include "cli/home_place.h"

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "cli/command.h"
#include "platform/env.h"
#include "platform/file_info.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"

namespace vesk::cli {
namespace {

namespace fs = std::filesystem;

fs::path agents_dir(const fs::path& home) { return home / "psyches" / "tracked" / "agents"; }

// The same place however it is spelled (relative, with "..", through a link).
fs::path comparable(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : absolute;
}

}  // namespace

std::string_view home_source_text(HomeSource source) {
  switch (source) {
    case HomeSource::Option:
      return "--home";
    case HomeSource::Environment:
      return "ZEM_HOME";
    case HomeSource::Default:
      break;
  }
  return "default";
}

HomePlace find_home_place() {
  HomePlace place;
  const platform::EnvValue zem_home = platform::read_env("ZEM_HOME");
  if (zem_home.is_usable()) {
    place.path = path_from_text(zem_home.text);
    place.source = platform::read_env(HOME_FROM_OPTION_ENV).is_usable() ? HomeSource::Option
                                                                        : HomeSource::Environment;
  } else {
    place.path = default_data_home();
  }
  place.exists = platform::path_exists(place.path);
  std::error_code ec;
  place.is_directory = place.exists && fs::is_directory(place.path, ec);
  return place;
}

std::string home_place_words(const HomePlace& place) {
  std::string words =
      display_path_text(place.path) + " (from " + std::string(home_source_text(place.source));
  if (!place.exists) words += ", does not exist yet";
  return words + ")";
}

bool agent_exists(std::string_view agent_id) {
  if (!is_valid_id(agent_id)) return false;
  const HomePlace place = find_home_place();
  return place.is_directory &&
         platform::path_exists(agents_dir(place.path) / path_from_text(agent_id) / ".git");
}

std::vector<std::string> known_agents() {
  std::vector<std::string> ids;
  const HomePlace place = find_home_place();
  if (!place.is_directory) return ids;
  std::error_code ec;
  for (fs::directory_iterator it(agents_dir(place.path), ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto id = path_text(it->path().filename());
    if (id && is_valid_id(*id) && platform::path_exists(it->path() / ".git")) ids.push_back(*id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<fs::path> home_around(const fs::path& dir) {
  const fs::path absolute = comparable(dir);
  for (fs::path at = absolute; at.has_relative_path(); at = at.parent_path()) {
    const fs::path agents = at.parent_path();
    if (agents.filename() == "agents" && agents.parent_path().filename() == "tracked" &&
        agents.parent_path().parent_path().filename() == "psyches") {
      return agents.parent_path().parent_path().parent_path();
    }
  }
  return std::nullopt;
}

std::string unknown_agent_text(std::string_view agent_id) {
  const HomePlace place = find_home_place();
  std::string text =
      "no agent \"" + std::string(agent_id) + "\" in data home " + home_place_words(place) + "; ";
  const std::vector<std::string> ids = known_agents();
  if (ids.empty()) {
    text += "it has no agents yet";
  } else {
    text += "known agents: " + comma_joined(ids);
  }
  text += "; \"vesk worktree --agent " + std::string(agent_id) + "\" creates it";
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) {
    const auto around = home_around(cwd);
    if (around && comparable(*around) != comparable(place.path)) {
      text += "; the current directory is inside data home " + display_path_text(*around) +
              ": use \"vesk --home " + display_path_text(*around) + " ...\" to work there";
    }
  }
  return text;
}

std::optional<int> refuse_unknown_agent(std::string_view agent_id) {
  if (agent_exists(agent_id)) return std::nullopt;
  return report_failure(unknown_agent_text(agent_id));
}

}  // namespace vesk::cli
