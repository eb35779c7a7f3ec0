// The environment of every git command that talks to a remote: no terminal prompt, the
// transports that run commands (ext::) off whatever the user's configuration says, and the
// remote's credentials, which are kept out of git's configuration files and command lines.
//
// The origin remote is stored without userinfo ("https://host/x.git"); settings.json (owner-
// only) keeps the URL as the user gave it. At run time git gets a "url.<full URL>.insteadOf =
// <stored URL>" rule through GIT_CONFIG_COUNT / GIT_CONFIG_KEY_n / GIT_CONFIG_VALUE_n, which
// is the child's environment: readable only by the same user, unlike a command line.
#pragma once

#include <optional>
#include <string>

#include "vesk/git.h"

namespace vesk {

// The overrides for a git command that fetches, pushes or lists a remote whose URL, as the
// user gave it, is `remote_url` (nullopt: no credentials to hand over).
// `allowed_protocols` is the caller's GIT_ALLOW_PROTOCOL, if set: that variable outranks
// configuration, so it is passed on without "ext".
EnvOverrides remote_git_env(const std::optional<std::string>& remote_url,
                            const std::optional<std::string>& allowed_protocols);

// The same for the remote in settings.json and this process's GIT_ALLOW_PROTOCOL.
EnvOverrides remote_git_env();

}  // namespace vesk
