// Parsing the hook event and the live agent list. JSON errors are caught here, at the
// edge, and become plain descriptions.
#include "cli/hook_event.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/tracked/worktree.h"

namespace vesk::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string type_phrase(const Json& value) {
  switch (value.type()) {
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::null:
      return "null";
    default:
      return "a number";
  }
}

}  // namespace

std::string read_limited(std::FILE* stream, std::size_t limit) {
  std::string data;
  char buffer[65536];
  while (data.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - data.size());
    const std::size_t got = std::fread(buffer, 1, want, stream);
    data.append(buffer, got);
    if (got < want) break;  // end of input or a read error: either way nothing more comes
  }
  return data;
}

std::optional<std::string> hook_event_problem(std::string_view input, bool truncated) {
  const std::string limit_note = truncated ? " (input cut at the 1 MiB limit)" : "";
  if (input.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return "hook event on stdin is empty, expected a JSON object";
  }
  Json event;
  try {
    event = Json::parse(input);
  } catch (const Json::parse_error& error) {
    return "hook event on stdin is not valid JSON (error at byte " + std::to_string(error.byte) +
           ")" + limit_note;
  }
  if (!event.is_object()) {
    return "hook event on stdin is " + type_phrase(event) + ", expected a JSON object";
  }
  return std::nullopt;
}

std::vector<std::string> live_agent_ids(std::string_view file_text) {
  const Json live = Json::parse(file_text, nullptr, /*allow_exceptions=*/false);
  if (!live.is_object()) return {};
  const auto ids = live.find("ids");
  if (ids == live.end() || !ids->is_array()) return {};

  std::vector<std::string> result;
  for (const Json& id : *ids) {
    if (!id.is_string()) continue;
    const std::string& text = id.get_ref<const std::string&>();
    if (!is_valid_id(text)) continue;
    if (std::find(result.begin(), result.end(), text) == result.end()) result.push_back(text);
  }
  return result;
}

}  // namespace vesk::cli
