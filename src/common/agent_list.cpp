#include "common/agent_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/file_info.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"

namespace vesk {

std::vector<std::string> list_agent_ids() {
  std::vector<std::string> ids;
  const std::filesystem::path agents = data_home() / "psyches" / "tracked" / "agents";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(agents, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string id = path_text_lossy(it->path().filename());
    if (is_valid_id(id) && platform::path_exists(it->path() / ".git")) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace vesk
