/*
 * Finds agents by looking for a ".git" entry in the directories under the layout's agents
 * directory, reading the file system anew on each call. Asking about one id also rules out a twin
 * that differs only by case, while listing takes its ids from the directory entries themselves.
 */
#include "common/agent_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/case_twin.h"
#include "platform/file_info.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

// The id is checked first, so text such as "../x" is never joined into a path.
bool has_git(const HomeLayout& layout, std::string_view agent_id) {
  return is_valid_id(agent_id) && platform::path_exists(layout.agent(agent_id) / ".git");
}

}  // namespace

bool has_agent_worktree(const HomeLayout& layout, std::string_view agent_id) {
  return has_git(layout, agent_id) && !case_twin(layout.agents(), agent_id);
}

std::optional<std::string> agent_case_twin(const HomeLayout& layout, std::string_view agent_id) {
  if (!is_valid_id(agent_id)) return std::nullopt;
  return case_twin(layout.agents(), agent_id);
}

std::vector<std::string> agent_ids_in(const HomeLayout& layout) {
  std::vector<std::string> ids;
  std::error_code ec;
  // An error opening or advancing ends the loop without throwing, and the ids found so far are
  // returned.
  for (std::filesystem::directory_iterator it(layout.agents(), ec), end; !ec && it != end;
       it.increment(ec)) {
    // A name that is not text is no id; a listed name is spelt as it is.
    const auto id = path_text(it->path().filename());
    if (id && has_git(layout, *id)) ids.push_back(*id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> list_agent_ids() { return agent_ids_in(HomeLayout{data_home()}); }

}  // namespace vesk
