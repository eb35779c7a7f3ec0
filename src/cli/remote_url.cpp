// Local-path remotes and the reachability probe of `vesk sync enable`.
#include "cli/remote_url.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "base/shown_text.h"
#include "common/sync/remote_git.h"
#include "common/sync/sync_failure.h"
#include "platform/env.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/sync_limits.h"

namespace vesk::cli {

bool is_local_path_url(std::string_view url) {
  // "file://" is git's local path too, but stays as given.
  return url.find("://") == std::string_view::npos &&
         remote_transport(url) == RemoteTransport::LocalPath;
}

std::string url_to_store(std::string_view url) {
  if (!is_local_path_url(url)) return std::string(url);
  std::error_code ec;
  const std::filesystem::path absolute =
      std::filesystem::absolute(path_from_text(url), ec).lexically_normal();
  if (ec) return std::string(url);
  const auto text = path_text(absolute);
  return text ? *text : std::string(url);
}

std::optional<std::string> remote_unreachable_reason(const std::string& url) {
  // As sync talks to it (remote_git.h).
  const auto listed =
      run_remote_git(std::nullopt, url, {RemoteRequest::Verb::ListHeads, ""}, SYNC_QUICK_TIMEOUT);
  if (listed.ok()) return std::nullopt;
  return failure_words(listed.error());
}

}  // namespace vesk::cli
