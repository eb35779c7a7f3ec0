// Finding the data home without creating it, and the words that name it in messages.
#include "cli/home_place.h"

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "cli/command.h"
#include "cli/command_names.h"
#include "common/agent_list.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"

namespace vesk::cli {
namespace {

namespace fs = std::filesystem;

// The same place however it is spelled (relative, with "..", through a link).
fs::path comparable(const fs::path& path) {
  // weakly_canonical resolves the part of the path that exists and normalizes the rest, so a home
  // that is not there yet can still be compared. On an error the fallback only tidies the
  // spelling: links stay unresolved and a relative path stays relative.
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

std::string home_place_words(const HomeLocation& place) {
  std::string words =
      display_path_text(place.path) + " (from " + std::string(home_source_text(place.source));
  if (!place.exists) words += ", does not exist yet";
  return words + ")";
}

bool agent_exists(std::string_view agent_id) {
  const HomeLocation place = locate_data_home();
  return place.is_directory && has_agent_worktree(HomeLayout{place.path}, agent_id);
}

std::vector<std::string> known_agents() {
  const HomeLocation place = locate_data_home();
  if (!place.is_directory) return {};
  return agent_ids_in(HomeLayout{place.path});
}

std::optional<fs::path> home_around(const fs::path& dir) {
  const fs::path absolute = comparable(dir);
  // Tries dir and then each parent as a possible worktree root, ending at the filesystem root,
  // which has no relative part.
  for (fs::path at = absolute; at.has_relative_path(); at = at.parent_path()) {
    // <home>/psyches/tracked/agents/<id>: the home is four levels up, if its layout says so.
    const fs::path home = at.parent_path().parent_path().parent_path().parent_path();
    // From /h/psyches/tracked/agents/brisk/sub, the first guess /h/psyches fails; one step up,
    // brisk gives /h, whose agents() joined with "brisk" is the path itself.
    if (HomeLayout{home}.agents() / at.filename() == at) return home;
  }
  return std::nullopt;
}

std::string home_source_words(const HomeLocation& place) {
  return display_path_text(place.path) + " (from " + std::string(home_source_text(place.source)) +
         ")";
}

std::string home_fatal_text(std::string_view fatal_text) {
  HomeLocation place;
  try {
    place = locate_data_home();
  } catch (const DataHomeFatal&) {
    return std::string(fatal_text);  // the default home itself is what cannot be found
  }
  const std::string home = display_path_text(place.path);
  // "<message>: <path>: <cause>", as the library words its stops.
  const auto cause_after = [&](std::string_view message) -> std::optional<std::string> {
    const std::string lead = std::string(message) + ": " + home + ": ";
    if (fatal_text.substr(0, lead.size()) != lead) return std::nullopt;
    return std::string(fatal_text.substr(lead.size()));
  };
  for (std::string_view creating :
       {"Failed to create ZEM_HOME directory", "Failed to create zem home directory"}) {
    if (const auto cause = cause_after(creating)) {
      return "cannot create the data home " + home_source_words(place) + ": " + *cause;
    }
  }
  if (const auto cause = cause_after(DATA_HOME_UNUSABLE)) {
    return "data home " + home_source_words(place) + " is not usable: " + *cause;
  }
  return std::string(fatal_text) + " (data home " + home_source_words(place) + ")";
}

std::optional<std::string> other_home_hint() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  const auto around = home_around(cwd);
  if (!around) return std::nullopt;
  try {
    if (comparable(*around) == comparable(locate_data_home().path)) return std::nullopt;
  } catch (const DataHomeFatal&) {
    // No home of this run at all: the one around is worth naming all the more.
  }
  return "the current directory is inside data home " + display_path_text(*around) +
         ": use \"vesk --home " + display_path_text(*around) + " ...\" to work there";
}

std::string unknown_agent_text(std::string_view agent_id) {
  const HomeLocation place = locate_data_home();
  std::string text =
      "no agent \"" + std::string(agent_id) + "\" in data home " + home_place_words(place) + "; ";
  const std::vector<std::string> ids = known_agents();
  if (ids.empty()) {
    text += "it has no agents yet";
  } else {
    text += "known agents: " + comma_joined(ids);
  }
  // The command named must work: `vesk worktree` questions a near miss of a known id, and
  // cannot make one that differs only by case where the file system does not tell case apart.
  if (const auto twin =
          place.is_directory ? agent_case_twin(HomeLayout{place.path}, agent_id) : std::nullopt) {
    return text + "; did you mean \"" + *twin + "\"? \"" + std::string(agent_id) +
           "\" cannot be made beside it: the data home's file system does not tell case apart";
  }
  if (const auto meant = near_miss_of(agent_id, ids)) {
    return text + "; did you mean \"" + *meant + "\"? \"vesk worktree --agent " +
           std::string(agent_id) + " --new\" creates it";
  }
  return text + "; \"vesk worktree --agent " + std::string(agent_id) + "\" creates it";
}

std::string case_twin_text(std::string_view agent_id, std::string_view twin) {
  const std::string id(agent_id);
  const std::string known(twin);
  return "agent \"" + id + "\" cannot be made in data home " +
         home_source_words(locate_data_home()) +
         ": its file system does not tell case apart, and there \"" + id +
         "\" is the worktree of agent \"" + known + "\"; \"vesk worktree --agent " + known +
         "\" opens " + known + ", and an id apart from it by more than case makes a new agent";
}

// A value means the caller must stop and return it as its exit status; the message has already
// been reported by then.
std::optional<int> refuse_unknown_agent(std::string_view agent_id) {
  if (agent_exists(agent_id)) return std::nullopt;
  return report_failure(unknown_agent_text(agent_id));
}

}  // namespace vesk::cli
