// The two sync entry points and the gate they share: wiring the origin remote into an agent
// worktree, and the pull-then-push that follows every agent commit.
#include "vesk/sync.h"

#include <optional>

#include "base/shown_text.h"
#include "base/text.h"
#include "common/agent_list.h"
#include "common/agent_lock_hold.h"
#include "common/sync/remote_git.h"
#include "platform/file_info.h"
#include "vesk/agent_lock.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/sync_gate.h"
#include "vesk/sync_limits.h"
#include "vesk/sync_pull_push.h"
#include "vesk/timestamp.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// True when a line of `git remote` output names exactly "origin".
bool lists_origin(std::string_view listing) {
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    const std::string_view line = listing.substr(0, end);
    if (trim_white_space(line) == "origin") return true;
    if (end == std::string_view::npos) break;
    listing.remove_prefix(end + 1);
  }
  return false;
}

// Drops every origin/* remote-tracking ref. They live in the seed, shared by all agents, and
// describe the old remote: kept, they would make an agent look up to date with a remote that
// has none of its commits.
void forget_remote_branches() {
  const fs::path seed = seed_dir();
  const auto refs =
      run_git(seed, {"for-each-ref", "--format=delete %(refname)", "refs/remotes/origin/"},
              {.limit = SYNC_QUICK_TIMEOUT});
  if (!refs.ok() || refs.value().empty()) return;
  (void)run_git(seed, {"update-ref", "--stdin"},
                {.limit = SYNC_QUICK_TIMEOUT, .input = refs.value() + "\n"});
}

}  // namespace

bool sync_gate_open() { return sync_gate().open(); }

void ensure_origin_remote(const std::filesystem::path& worktree) {
  const SyncSettings settings = load_sync_settings();
  if (settings.state != SyncState::Enabled || !settings.remote_url) return;

  const auto listing = run_git(worktree, {"remote"}, {.limit = SYNC_QUICK_TIMEOUT});
  // An existing origin stays as it is, whatever its URL, but loses the credentials an older
  // version stored in it.
  if (listing.ok() && lists_origin(listing.value())) {
    forget_stored_credentials(worktree);
    return;
  }

  // The URL comes from a file the user edits: "--" keeps one that begins with "-" from
  // being taken as an option. Its credentials stay out of git's configuration (remote_git.h).
  (void)run_git(worktree,
                {"remote", "add", "--", "origin", url_without_credentials(*settings.remote_url)},
                {.limit = SYNC_QUICK_TIMEOUT});
}

std::vector<std::string> point_origins_at(const std::string& remote_url) {
  // The seed's configuration and refs are shared: no command may clear their locks meanwhile.
  const CommandHold running;
  // What git's configuration keeps: the URL without its credentials (remote_git.h).
  const std::string url = url_without_credentials(remote_url);
  std::vector<std::string> changed;
  for (const std::string& id : list_agent_ids()) {
    const auto agent = AgentId::from_text(id);
    if (!agent) continue;
    auto lock = AgentLock::acquire(*agent);
    if (!lock.ok() || !lock.value().has_value()) continue;

    const fs::path dir = agent_dir(id);
    const auto current =
        run_git(dir, {"config", "--get", "remote.origin.url"}, {.limit = SYNC_QUICK_TIMEOUT});
    if (!current.ok() || current.value() == url) continue;
    // "--": the URL is the user's text and may begin with "-".
    const auto set =
        run_git(dir, {"remote", "set-url", "--", "origin", url}, {.limit = SYNC_QUICK_TIMEOUT});
    if (set.ok()) changed.push_back(id);
  }
  if (!changed.empty()) forget_remote_branches();
  return changed;
}

PostCommitSync post_commit_sync(std::string_view branch, const std::filesystem::path& worktree) {
  PostCommitSync done{sync_gate(), std::nullopt};
  if (!done.gate.open()) return done;
  done.report = pull_then_push(branch, worktree);
  // A sync that failed kept its books: the gate now says when the next try comes.
  if (!done.report->ok()) done.gate = sync_gate();
  return done;
}

std::optional<SyncReport> sync_after_commit(std::string_view branch,
                                            const std::filesystem::path& worktree) {
  return post_commit_sync(branch, worktree).report;
}

}  // namespace vesk
