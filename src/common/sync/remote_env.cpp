// Building the environment of a git command that talks to a remote.
#include "common/sync/remote_env.h"

#include <vector>

#include "base/shown_text.h"
#include "base/text.h"
#include "platform/env.h"
#include "vesk/sync_settings.h"

namespace vesk {
namespace {

// What is left of a GIT_ALLOW_PROTOCOL list without "ext"; an emptied list allows nothing.
std::string without_ext(std::string_view list) {
  std::string kept;
  for (std::string_view name : split_text(list, ':')) {
    if (name.empty() || name == "ext") continue;
    if (!kept.empty()) kept += ':';
    kept += name;
  }
  return kept.empty() ? std::string("none") : kept;
}

}  // namespace

EnvOverrides remote_git_env(const std::optional<std::string>& remote_url,
                            const std::optional<std::string>& allowed_protocols) {
  std::vector<std::pair<std::string, std::string>> config{{"protocol.ext.allow", "never"}};
  if (remote_url && url_has_credentials(*remote_url)) {
    config.emplace_back("url." + *remote_url + ".insteadOf", url_without_credentials(*remote_url));
  }

  // Without a prompt, missing credentials fail at once instead of at the time limit.
  EnvOverrides env{{"GIT_TERMINAL_PROMPT", "0"},
                   {"GIT_CONFIG_COUNT", std::to_string(config.size())}};
  for (std::size_t i = 0; i < config.size(); ++i) {
    env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), config[i].first);
    env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), config[i].second);
  }
  if (allowed_protocols) env.emplace_back("GIT_ALLOW_PROTOCOL", without_ext(*allowed_protocols));
  return env;
}

EnvOverrides remote_git_env() {
  const platform::EnvValue allowed = platform::read_env("GIT_ALLOW_PROTOCOL");
  return remote_git_env(load_sync_settings().remote_url,
                        allowed.presence == platform::EnvPresence::Absent
                            ? std::nullopt
                            : std::optional<std::string>(allowed.text));
}

}  // namespace vesk
