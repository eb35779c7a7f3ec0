// Agent info records: the compact JSON written to info.json, and the project history read
// from an agent's older info file.
#include "common/types.h"

#include <array>
#include <cstddef>
#include <utility>

#include "base/text.h"

namespace vesk {
namespace {

using json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 4> ENTRY_KEYS{"name", "branch", "first_seen", "last_seen"};

json machine_entry_json(const MachineHistoryEntry& entry) {
  json out = json::object();
  out["name"] = entry.name;
  out["first_seen"] = entry.first_seen;
  out["last_seen"] = entry.last_seen;
  return out;
}

json project_entry_json(const ProjectHistoryEntry& entry) {
  json out = json::object();
  out["name"] = entry.name;
  out["branch"] = entry.branch;
  out["first_seen"] = entry.first_seen;
  out["last_seen"] = entry.last_seen;
  return out;
}

// Builds the document like the ordinary parser (a repeated key keeps its last value), but
// notices when an element object of the root's "project_history" array gives one of the
// entry keys twice. Such an element is replaced by null, which the reader drops: once
// parsed, the repetition could no longer be seen.
// The implicit destructor frees nlohmann values, whose iterative teardown may allocate; the
// only exception it could meet is running out of memory, which ends the process anyway.
class LegacyInfoBuilder {  // NOLINT(bugprone-exception-escape)
 public:
  json take_root() { return std::move(root_); }

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(json::number_integer_t value) { return place(value); }
  bool number_unsigned(json::number_unsigned_t value) { return place(value); }
  bool number_float(json::number_float_t value, const json::string_t& /*text*/) {
    return place(value);
  }
  bool string(json::string_t& value) { return place(std::move(value)); }
  bool binary(json::binary_t& value) { return place(json::binary(std::move(value))); }

  bool start_object(std::size_t /*elements*/) {
    const bool in_history = !stack_.empty() && stack_.back().kind == FrameKind::History;
    return open(json::object(), in_history ? FrameKind::Entry : FrameKind::Plain);
  }
  bool start_array(std::size_t /*elements*/) {
    const bool is_history =
        stack_.size() == 1 && stack_.front().value->is_object() && root_key_ == "project_history";
    return open(json::array(), is_history ? FrameKind::History : FrameKind::Plain);
  }
  bool end_object() {
    const Frame frame = stack_.back();
    stack_.pop_back();
    if (frame.kind == FrameKind::Entry && frame.repeated_entry_key) *frame.value = nullptr;
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool key(json::string_t& name) {
    Frame& top = stack_.back();
    if (top.kind == FrameKind::Entry) {
      for (std::size_t i = 0; i < ENTRY_KEYS.size(); ++i) {
        if (name != ENTRY_KEYS[i]) continue;
        if (top.seen[i]) top.repeated_entry_key = true;
        top.seen[i] = true;
      }
    }
    if (stack_.size() == 1) root_key_ = name;
    member_ = &(*top.value)[name];
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const json::exception& /*error*/) {
    return false;
  }

 private:
  enum class FrameKind { Plain, History, Entry };
  struct Frame {
    json* value;
    FrameKind kind;
    std::array<bool, 4> seen{};
    bool repeated_entry_key = false;
  };

  // Where the next value goes. Pointers into a container stay valid while it is open: a
  // container only grows after its open child has been closed.
  json* slot() {
    if (stack_.empty()) return &root_;
    json* top = stack_.back().value;
    if (top->is_array()) {
      top->push_back(nullptr);
      return &top->back();
    }
    return member_;
  }

  bool place(json value) {
    *slot() = std::move(value);
    return true;
  }

  bool open(json value, FrameKind kind) {
    json* where = slot();
    *where = std::move(value);
    stack_.push_back(Frame{where, kind});
    return true;
  }

  json root_;
  std::vector<Frame> stack_;
  json* member_ = nullptr;
  std::string root_key_;
};

}  // namespace

std::string to_compact_json(const TrackedAgentInfo& info) {
  json out = json::object();
  out["agent_id"] = info.agent_id;
  out["last_started"] = info.last_started;
  out["last_machine_name"] = info.last_machine_name;
  if (info.last_project_name) out["last_project_name"] = *info.last_project_name;
  json machines = json::array();
  for (const auto& entry : info.machine_history) machines.push_back(machine_entry_json(entry));
  out["machine_history"] = std::move(machines);
  json projects = json::array();
  for (const auto& entry : info.project_history) projects.push_back(project_entry_json(entry));
  out["project_history"] = std::move(projects);
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<ProjectHistoryEntry> parse_project_history_entry(const json& value) {
  if (!value.is_object()) return std::nullopt;
  std::array<std::string, 4> texts;
  for (std::size_t i = 0; i < ENTRY_KEYS.size(); ++i) {
    const auto member = value.find(ENTRY_KEYS[i]);
    if (member == value.end() || !member->is_string()) return std::nullopt;
    texts[i] = member->get<std::string>();
  }
  return ProjectHistoryEntry{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]),
                             std::move(texts[3])};
}

std::vector<ProjectHistoryEntry> parse_legacy_project_history(std::string_view json_text,
                                                              std::string_view seen) {
  std::vector<ProjectHistoryEntry> history;
  // The parser would skip a byte order mark, which is not part of JSON text.
  if (!is_valid_utf8(json_text) || json_text.starts_with("\xEF\xBB\xBF")) return history;
  LegacyInfoBuilder builder;
  bool parsed = false;
  try {
    parsed = json::sax_parse(json_text.begin(), json_text.end(), &builder);
  } catch (const json::exception&) {
    parsed = false;
  }
  if (!parsed) return history;
  const json root = builder.take_root();
  if (!root.is_object()) return history;
  const auto member = root.find("project_history");
  if (member == root.end() || !member->is_array()) return history;
  for (const json& element : *member) {
    if (element.is_string()) {
      history.push_back(ProjectHistoryEntry{element.get<std::string>(), "", std::string(seen),
                                            std::string(seen)});
    } else if (auto entry = parse_project_history_entry(element)) {
      history.push_back(std::move(*entry));
    }
  }
  return history;
}

}  // namespace vesk
