// Parsing the hook event and the live agent list. JSON errors are caught here, at the
// edge, and become plain descriptions.
#include "cli/hook_event.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/shown_text.h"
#include "platform/env.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/tracked/worktree.h"

namespace vesk::cli {
namespace {

using Json = nlohmann::ordered_json;

// Notes what the top-level value is and where parsing failed, keeping nothing else: an
// input of a million nested brackets costs no memory and no stack.
class TopLevelProbe : public nlohmann::json_sax<Json> {
 public:
  std::string top;  // the phrase for the top-level value, set by its first event
  // Counts the bytes read up to the failure, so `{]` gives 2; it means something only when
  // `failed` is set.
  std::size_t error_byte = 0;
  bool failed = false;

  bool null() override { return note("null"); }
  bool boolean(bool) override { return note("a boolean"); }
  bool number_integer(number_integer_t) override { return note("a number"); }
  bool number_unsigned(number_unsigned_t) override { return note("a number"); }
  bool number_float(number_float_t, const string_t&) override { return note("a number"); }
  bool string(string_t&) override { return note("a string"); }
  bool binary(binary_t&) override { return note("binary data"); }
  bool start_object(std::size_t) override { return note("an object"); }
  // Keys and closing events can't come first in a document, so they have nothing to note.
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return note("an array"); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    // This flag carries the failure to the caller, which discards the result of sax_parse.
    failed = true;
    error_byte = position;
    return false;
  }

 private:
  // Only the first event finds `top` empty, so `[1, {}]` stays "an array" whatever follows.
  // Returning true keeps the parser going to the end, where a later syntax error can still be
  // found.
  bool note(const char* phrase) {
    if (top.empty()) top = phrase;
    return true;
  }
};

}  // namespace

std::optional<std::string> hook_event_problem(std::string_view input, bool truncated) {
  const std::string limit_note = truncated ? " (input cut at the 1 MiB limit)" : "";
  // These four characters are JSON's whitespace. Without this check, blank input would be reported
  // as a syntax error at some byte.
  if (input.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return "hook event on stdin is empty, expected a JSON object";
  }
  TopLevelProbe probe;
  (void)Json::sax_parse(input, &probe, Json::input_format_t::json, /*strict=*/true);
  // Comes before the look at `top`, which a broken input may already have set: `{"a":` notes "an
  // object" and then fails.
  if (probe.failed) {
    return "hook event on stdin is not valid JSON (error at byte " +
           std::to_string(probe.error_byte) + ")" + limit_note;
  }
  if (probe.top != "an object") {
    return "hook event on stdin is " + probe.top + ", expected a JSON object";
  }
  return std::nullopt;
}

LiveIdsReading read_live_ids(std::string_view file_text) {
  LiveIdsReading reading;
  // With exceptions off, a syntax error comes back as a discarded value.
  const Json live = Json::parse(file_text, nullptr, /*allow_exceptions=*/false);
  if (live.is_discarded()) {
    reading.problem = "it is not valid JSON";
    return reading;
  }
  if (!live.is_object()) {
    reading.problem = "it is not a JSON object";
    return reading;
  }
  const auto ids = live.find("ids");
  if (ids == live.end() || !ids->is_array()) {
    reading.problem = "it has no \"ids\" array";
    return reading;
  }
  std::unordered_set<std::string_view> seen;  // views into `live`, which outlives the loop
  for (const Json& id : *ids) {
    if (!id.is_string()) {
      reading.ignored.push_back(shown_text(id.dump()));
      continue;
    }
    // Must stay a reference into `live`: a local copy would die with this pass and leave its view
    // in `seen` dangling.
    const std::string& text = id.get_ref<const std::string&>();
    auto agent = AgentId::from_text(text);
    // Invalid texts are listed at each occurrence, while a repeated valid id is dropped without a
    // trace.
    if (!agent) {
      reading.ignored.push_back("\"" + shown_text(text) + "\"");
    } else if (seen.insert(text).second) {
      reading.ids.push_back(std::move(*agent));
    }
  }
  return reading;
}

// Drops the problem and the ignored entries, so a broken file and an empty "ids" array look alike
// here.
std::vector<AgentId> live_agent_ids(std::string_view file_text) {
  return read_live_ids(file_text).ids;
}

std::optional<std::filesystem::path> live_ids_path() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const auto value = platform::read_env(name);
    // An unusable HOME falls through to USERPROFILE. Whether the file exists is not checked.
    if (value.is_usable()) {
      return path_from_text(value.text) / ".claude" / "LIVE_AGENT_IDS.json";
    }
  }
  return std::nullopt;
}

}  // namespace vesk::cli
