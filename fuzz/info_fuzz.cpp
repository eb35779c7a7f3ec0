// Fuzzes the readers of agent records: the project history of an older info file, the
// compact info.json written from it, and the payload log behind `vesk history`. Beyond not
// crashing: the history holds, in order, what a plain JSON reader sees in the file's
// "project_history" array; info.json is valid JSON that gives the same history back; every
// payload commit carries a stamp.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.h"
#include "common/agent_history.h"
#include "common/json_text.h"
#include "common/types.h"
#include "fuzz_check.h"

namespace {

using Json = nlohmann::ordered_json;
using vesk::ProjectHistoryEntry;
using vesk::fuzz::require;

constexpr std::string_view SEEN = "2025-03-04T05:06:07Z";

// The history must be the entries that the array's texts and readable objects give, in
// order; an object may be missing (one that repeats an entry key), a text never.
void check_against_plain_reader(std::string_view text,
                                const std::vector<ProjectHistoryEntry>& history) {
  const Json plain = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  const bool has_array =
      plain.is_object() && plain.contains("project_history") && plain["project_history"].is_array();
  if (!has_array) {
    require(history.empty(), "no project_history array gives no history");
    return;
  }
  std::size_t matched = 0;
  for (const Json& element : plain["project_history"]) {
    if (element.is_string()) {
      const ProjectHistoryEntry expected{element.get<std::string>(), "", std::string(SEEN),
                                         std::string(SEEN)};
      require(matched < history.size() && history[matched] == expected,
              "a text in the array gives an entry with that name, no branch, seen now");
      ++matched;
    } else if (const auto entry = vesk::parse_project_history_entry(element)) {
      if (matched < history.size() && history[matched] == *entry) ++matched;
    }
  }
  require(matched == history.size(), "every entry comes from an element of the array");
}

void check_info_json(const std::vector<ProjectHistoryEntry>& history) {
  vesk::TrackedAgentInfo info;
  info.agent_id = "fuzz-agent";
  info.last_started = std::string(SEEN);
  info.last_machine_name = "fuzz-machine";
  info.machine_history.push_back({info.last_machine_name, info.last_started, info.last_started});
  info.project_history = history;
  if (!history.empty()) info.last_project_name = history.front().name;

  const std::string compact = vesk::to_compact_json(info);
  require(!compact.empty() && compact.front() == '{' && compact.back() == '}',
          "info.json is one object with no final line feed");
  require(vesk::parse_json_text(compact).has_value(), "info.json is valid UTF-8 JSON");
  require(vesk::parse_legacy_project_history(compact, "1970-01-01T00:00:00Z") == history,
          "info.json gives the same project history back");
}

void check_payload_log(std::string_view text) {
  vesk::HistoryFilter filter;
  filter.limit = 3;
  for (const vesk::PayloadCommit& commit : vesk::parse_payload_log(text, filter)) {
    require(commit.trailer("Machine").has_value(), "every payload commit carries a stamp");
    require(commit.time.empty() || commit.time.size() == 20, "a commit time is a timestamp");
  }
  require(vesk::parse_payload_log(text, filter).size() <= filter.limit, "the limit holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vesk::fuzz::input_text(data, size);
  const auto history = vesk::parse_legacy_project_history(text, SEEN);
  if (!vesk::is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) {
    require(history.empty(), "text that is not plain UTF-8 gives no history");
  } else {
    check_against_plain_reader(text, history);
    check_info_json(history);
  }
  check_payload_log(text);
  return 0;
}
