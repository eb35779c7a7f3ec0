// Remote URLs as `vesk sync enable` takes them: a local path is stored absolute, so sync
// works from any directory, and the remote is asked once whether it answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::cli {

// Whether git reads `url` as a path on this machine: no "scheme://", and no "host:" before
// the first slash (a drive letter such as "C:" is a path).
bool is_local_path_url(std::string_view url);

// The URL as it is to be stored: a local path made absolute against the current directory
// (with the platform's separators), anything else unchanged.
std::string url_to_store(std::string_view url);

// Asks the remote for its branches (`git ls-remote`, SYNC_QUICK_TIMEOUT, never a credential
// prompt). nullopt when it answered, else why not in words.
std::optional<std::string> remote_unreachable_reason(const std::string& url);

}  // namespace vesk::cli
