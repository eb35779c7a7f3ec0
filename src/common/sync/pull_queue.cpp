// The queue of agents waiting for the background pull, and the pull's hold on the data home.
#include "common/sync/pull_queue.h"

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "vesk/data_home.h"

namespace vesk {

bool queue_background_pull(const HomeLayout& home, const std::vector<AgentId>& agents) {
  std::string lines;
  for (const AgentId& agent : agents) lines += agent.text() + "\n";
  std::error_code ignored;
  fs::create_directories(home.sync_states(), ignored);
  // A queue that cannot be written is no reason to skip the pull: one is started.
  if (!platform::append_to_file(home.pull_queue(), lines).ok()) return true;
  auto held = platform::FileLock::try_acquire(home.background_pull_lock());
  return !held.ok() || held.value().has_value();
}

std::optional<BackgroundPullTurn> BackgroundPullTurn::take(const HomeLayout& home) {
  auto held = platform::FileLock::try_acquire(home.background_pull_lock());
  if (!held.ok() || !held.value().has_value()) return std::nullopt;
  return BackgroundPullTurn(home, std::move(*held.value()));
}

std::vector<std::string> BackgroundPullTurn::take_queued() {
  std::vector<std::string> ids;
  if (!platform::path_exists(home_.pull_queue())) return ids;
  // Moved aside first: a prompt appending meanwhile starts a new queue, not a half-read one.
  fs::path taken = home_.pull_queue();
  taken += ".taken";
  if (!platform::replace_file(home_.pull_queue(), taken).ok()) return ids;
  const auto text = platform::read_whole_file(taken);
  std::error_code ignored;
  fs::remove(taken, ignored);
  if (!text.ok()) return ids;
  for (std::string_view line : split_text(text.value(), '\n')) {
    const std::string id = trim_white_space(line);
    if (is_valid_id(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

bool BackgroundPullTurn::hand_back() {
  lock_.reset();
  if (!platform::path_exists(home_.pull_queue())) return false;
  auto held = platform::FileLock::try_acquire(home_.background_pull_lock());
  if (!held.ok() || !held.value().has_value()) return false;
  lock_ = std::move(*held.value());
  return true;
}

}  // namespace vesk
