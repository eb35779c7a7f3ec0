// The JSON documents the tool prints. Each opens with "version", the number of its shape,
// raised when a member changes meaning, so that a script can tell which shape it reads.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace vesk::cli {

inline constexpr std::string_view JSON_VERSION_KEY = "version";

inline constexpr int STATUS_JSON_VERSION = 1;  // vesk status --json
// vesk sync status --json. 2: the record nested under "sync" with the failure and the retry
// wait beside it, as `status --json` shows them (1 had the record's keys at the top).
inline constexpr int SYNC_STATUS_JSON_VERSION = 2;
inline constexpr int LOG_JSON_VERSION = 1;       // vesk log --json, of commits or of files
inline constexpr int SYNC_LOG_JSON_VERSION = 1;  // vesk log --sync --json

// {"version": version}: a document, its own members to be added after it in their order.
nlohmann::ordered_json json_document(int version);

}  // namespace vesk::cli
