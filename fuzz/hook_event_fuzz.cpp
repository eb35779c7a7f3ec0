// Fuzzes the reading of the hook event and of the live agent list. The event is accepted
// exactly when a JSON reader sees one object; a description of a problem is one of the fixed
// sentences and never repeats the input; live ids are valid and distinct.
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "cli/hook_event.h"
#include "fuzz_check.h"
#include "vesk/agent_id.h"

namespace {

using Json = nlohmann::ordered_json;
using vesk::fuzz::require;

// Letters, digits, spaces and the punctuation of the fixed sentences: no quote, brace or
// other byte that could only have come from the input.
bool uses_own_words_only(std::string_view problem) {
  for (const char c : problem) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == ' ' || c == ',' || c == '(' || c == ')';
    if (!allowed) return false;
  }
  return true;
}

void check_event(std::string_view input, const Json& plain) {
  const auto problem = vesk::cli::hook_event_problem(input, /*truncated=*/false);
  require(problem.has_value() != plain.is_object(), "accepted exactly when the input is an object");
  if (!problem) {
    require(!vesk::cli::hook_event_problem(input, /*truncated=*/true).has_value(),
            "the read limit does not change an accepted event");
    return;
  }
  require(problem->starts_with("hook event on stdin is "), "the problem names the hook event");
  require(uses_own_words_only(*problem), "the problem never quotes the input");

  const auto cut = vesk::cli::hook_event_problem(input, /*truncated=*/true);
  require(cut.has_value(), "a cut input has the same problem");
  const std::string note = " (input cut at the 1 MiB limit)";
  const bool blank = input.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (plain.is_discarded() && !blank) {
    require(*cut == *problem + note, "invalid JSON that was cut says so");
  } else {
    require(*cut == *problem, "valid JSON of the wrong kind needs no note about the cut");
  }
}

void check_live_ids(std::string_view input, const Json& plain) {
  const auto ids = vesk::cli::live_agent_ids(input);
  std::size_t listed = 0;
  if (plain.is_object() && plain.contains("ids") && plain["ids"].is_array()) {
    listed = plain["ids"].size();
  }
  require(ids.size() <= listed, "no more ids than the array lists");
  std::set<std::string> distinct;
  for (const vesk::AgentId& id : ids) {
    require(vesk::AgentId::from_text(id.text()) == id, "every live id is a valid id");
    require(distinct.insert(id.text()).second, "every live id is listed once");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vesk::fuzz::input_text(data, size);
  const Json plain = Json::parse(input, nullptr, /*allow_exceptions=*/false);
  check_event(input, plain);
  check_live_ids(input, plain);
  return 0;
}
