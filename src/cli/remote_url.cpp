// Local-path remotes and the reachability probe of `vesk sync enable`.
#include "cli/remote_url.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "base/shown_text.h"
#include "common/sync/remote_env.h"
#include "common/sync/sync_failure.h"
#include "platform/env.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/sync_limits.h"

namespace vesk::cli {

bool is_local_path_url(std::string_view url) {
  if (url.find("://") != std::string_view::npos) return false;
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return true;
  // "C:\remote.git" or "C:/remote.git": a drive letter, not a host.
  if (colon == 1 && std::isalpha(static_cast<unsigned char>(url[0])) != 0) return true;
  // git reads "host:path" as ssh unless a slash comes before the colon ("./a:b").
  const std::size_t slash = url.find_first_of("/\\");
  return slash != std::string_view::npos && slash < colon;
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
  // As sync talks to it: credentials through the environment, never on the command line,
  // and the transports that run commands kept off.
  const auto allowed = platform::read_env("GIT_ALLOW_PROTOCOL");
  const auto listed = run_git({"ls-remote", "--heads", "--", url_without_credentials(url)},
                              std::nullopt, SYNC_QUICK_TIMEOUT,
                              remote_git_env(url, allowed.presence == platform::EnvPresence::Absent
                                                      ? std::nullopt
                                                      : std::optional<std::string>(allowed.text)));
  if (listed.ok()) return std::nullopt;
  return failure_words(listed.error());
}

}  // namespace vesk::cli
