/*
 * Finds agents by scanning a home's agents directory. The scan and the single lookup share
 * has_agent_worktree, so both apply the same test.
 */
#include "common/agent_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file_info.h"
#include "vesk/path_text.h"

namespace vesk {

bool has_agent_worktree(const HomeLayout& layout, std::string_view agent_id) {
  // The id is checked first, so text that is no id is not made into a path.
  return is_valid_id(agent_id) && platform::path_exists(layout.agent(agent_id) / ".git");
}

std::vector<std::string> agent_ids_in(const HomeLayout& layout) {
  std::vector<std::string> ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(layout.agents(), ec), end; !ec && it != end;
       it.increment(ec)) {
    // A name that is not text is no id.
    const auto id = path_text(it->path().filename());
    if (id && has_agent_worktree(layout, *id)) ids.push_back(*id);
  }
  // Directory iteration has no specified order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> list_agent_ids() { return agent_ids_in(HomeLayout{data_home()}); }

}  // namespace vesk
