// Asking the sync remote which agents it has, and remembering the answer.
#include "common/sync/remote_agents.h"

#include <algorithm>
#include <system_error>

#include "base/shown_text.h"
#include "base/text.h"
#include "common/json_text.h"
#include "common/sync/remote_git.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "vesk/atomic_file.h"
#include "vesk/sync_limits.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

// Lists the remote's agent branches, reduces them to valid ids in sorted order without repeats,
// and keeps the ids in a JSON record that can be read later without the network. Both ways of
// asking run through ask_remote_agent_tips, the one place that writes the record. If the remote
// cannot be asked, it returns before that, so the previous record stays.
constexpr std::string_view HEADS = "refs/heads/a-";
// git matches such a pattern against the end of a ref name, so "refs/heads/x/a-b" can be listed
// too; the search for HEADS drops it.
constexpr std::string_view BRANCH_PATTERN = "a-*";

fs::path record_path(const HomeLayout& home) { return home.sync_states() / "remote-agents.json"; }

// Failures to make the directory or write the file are ignored, so the caller still gets the
// remote's answer. Only ids are stored, not commits.
void remember(const std::vector<std::string>& ids) {
  const HomeLayout home{data_home()};
  const nlohmann::ordered_json record = {{"asked", now_timestamp()}, {"agents", ids}};
  std::error_code ignored;
  fs::create_directories(home.sync_states(), ignored);
  (void)write_atomic(record_path(home), pretty_json_text(record) + "\n");
}

}  // namespace

Result<std::vector<RemoteAgentTip>, GitError> ask_remote_agent_tips(
    const std::string& remote_url, std::chrono::nanoseconds limit) {
  // Through the one door to the remote (remote_git.h).
  auto listed =
      run_remote_git(std::nullopt, remote_url,
                     {RemoteRequest::Verb::ListHeads, std::string(BRANCH_PATTERN)}, limit);
  if (!listed.ok()) return make_error(std::move(listed).error());
  std::vector<RemoteAgentTip> tips;
  for (std::string_view line : split_text(listed.value(), '\n')) {
    // "<commit>\trefs/heads/a-<agent>"
    const std::size_t at = line.find(HEADS);
    if (at == std::string_view::npos) continue;
    // For "<commit>\trefs/heads/a-brisk" the id is "brisk" and the commit is the text before the
    // tab.
    const std::string id(trim_white_space(line.substr(at + HEADS.size())));
    const std::string commit(trim_white_space(line.substr(0, line.find('\t'))));
    if (is_valid_id(id)) tips.push_back({id, commit});
  }
  // std::unique removes only neighbours, so the sort by id has to come first.
  std::sort(tips.begin(), tips.end(),
            [](const RemoteAgentTip& a, const RemoteAgentTip& b) { return a.id < b.id; });
  tips.erase(
      std::unique(tips.begin(), tips.end(),
                  [](const RemoteAgentTip& a, const RemoteAgentTip& b) { return a.id == b.id; }),
      tips.end());
  std::vector<std::string> ids;
  for (const RemoteAgentTip& tip : tips) ids.push_back(tip.id);
  // An empty answer is remembered as well, replacing any ids from an earlier one.
  remember(ids);
  return tips;
}

Result<std::vector<std::string>, GitError> ask_remote_agents(const std::string& remote_url) {
  auto tips = ask_remote_agent_tips(remote_url, SYNC_QUICK_TIMEOUT);
  if (!tips.ok()) return make_error(std::move(tips).error());
  std::vector<std::string> ids;
  for (const RemoteAgentTip& tip : tips.value()) ids.push_back(tip.id);
  return ids;
}

std::vector<std::string> remembered_remote_agents(const HomeLayout& home) {
  std::vector<std::string> ids;
  const fs::path path = record_path(home);
  if (!platform::path_exists(path)) return ids;
  const auto text = platform::read_whole_file(path);
  if (!text.ok()) return ids;
  const auto record = parse_json_text(text.value());
  // The order matters: the key is looked up only once the record is known to be an object that has
  // it.
  if (!record || !record->is_object() || !record->contains("agents") ||
      !(*record)["agents"].is_array()) {
    return ids;
  }
  for (const auto& id : (*record)["agents"]) {
    // Ids are checked again on reading, and a bad entry is skipped without losing the rest.
    if (id.is_string() && is_valid_id(id.get<std::string>())) ids.push_back(id.get<std::string>());
  }
  return ids;
}

std::vector<std::string> agents_not_here(const std::vector<std::string>& remote,
                                         const std::vector<std::string>& here) {
  std::vector<std::string> lacking;
  for (const std::string& id : remote) {
    // The second search drops repeats: remote c, b, c with nothing here gives b, c.
    if (std::find(here.begin(), here.end(), id) == here.end() &&
        std::find(lacking.begin(), lacking.end(), id) == lacking.end()) {
      lacking.push_back(id);
    }
  }
  std::sort(lacking.begin(), lacking.end());
  return lacking;
}

}  // namespace vesk
