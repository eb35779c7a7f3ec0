// Writing and reading the "Settled:" trailer of a rebased commit.
#include "common/sync/settled_trailer.h"

#include <algorithm>
#include <map>

#include "base/text.h"

namespace vesk {
namespace {

constexpr std::string_view KEPT = " kept ";
constexpr std::string_view OTHER = "; other in ";

bool is_commit_id(std::string_view text) {
  return text.size() >= 7 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// One commit of the log: its side marker, id, parents and Settled trailer values.
struct LogEntry {
  char side;
  std::string id;
  std::vector<std::string> parents;
  std::string trailers;
};

// The log's commits in its order; nullopt when a field is not one of the format's.
std::optional<std::vector<LogEntry>> log_entries(std::string_view output) {
  std::vector<LogEntry> entries;
  for (const std::string_view field : split_text(output, '\0')) {
    const std::string trimmed = trim_white_space(field);
    if (trimmed.empty()) continue;
    const std::vector<std::string_view> parts = split_text(trimmed, '\x1f');
    if (parts.size() != 4 || parts[0].size() != 1) return std::nullopt;
    const char side = parts[0].front();
    if (side != '-' && side != '<' && side != '>' && side != '=') return std::nullopt;
    LogEntry entry{side, std::string(parts[1]), {}, std::string(parts[3])};
    const std::string parents = trim_white_space(parts[2]);
    for (std::string_view parent : split_text(parents, ' ')) {
      if (!parent.empty()) entry.parents.emplace_back(parent);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The records of an incoming commit's Settled trailer values.
std::vector<SettledRecord> settled_records(std::string_view trailers) {
  std::vector<SettledRecord> records;
  for (std::string_view value : split_text(trailers, '\x1e')) {
    if (auto record = parse_settled_value(value)) records.push_back(std::move(*record));
  }
  return records;
}

// For each entry, whether it is on the local side: "<" is, ">" is not, and "=" (which git
// gives either side) is when `local_tip` reaches it through the listed commits, since a local
// commit's parents are local or boundary commits. nullopt when an "=" cannot be placed.
std::optional<std::vector<bool>> local_side(const std::vector<LogEntry>& entries,
                                            std::string_view local_tip) {
  std::vector<bool> local(entries.size(), false);
  bool any_marked_same = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    local[i] = entries[i].side == '<';
    any_marked_same = any_marked_same || entries[i].side == '=';
  }
  if (!any_marked_same) return local;
  if (local_tip.empty()) return std::nullopt;
  std::map<std::string_view, std::size_t> at;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].side != '-') at.emplace(entries[i].id, i);
  }
  std::vector<bool> seen(entries.size(), false);
  std::vector<std::string_view> next = {local_tip};
  while (!next.empty()) {
    const auto found = at.find(next.back());
    next.pop_back();
    if (found == at.end() || seen[found->second]) continue;
    seen[found->second] = true;
    const LogEntry& entry = entries[found->second];
    if (entry.side == '>') return std::nullopt;  // not a log of local_tip's side
    local[found->second] = true;
    for (const std::string& parent : entry.parents) next.push_back(parent);
  }
  return local;
}

}  // namespace

std::string format_settled_trailer(const SettledRecord& record) {
  return std::string(SETTLED_TRAILER_KEY) + ": " + record.path + std::string(KEPT) +
         record.kept_machine + std::string(OTHER) + record.other_commit;
}

std::optional<SettledRecord> parse_settled_value(std::string_view text) {
  const std::string trimmed = trim_white_space(text);
  const std::string_view value = trimmed;
  // From the right: the path may hold the separating words, the machine and the id do not.
  const std::size_t other_at = value.rfind(OTHER);
  if (other_at == std::string_view::npos) return std::nullopt;
  const std::string_view commit = value.substr(other_at + OTHER.size());
  const std::string_view front = value.substr(0, other_at);
  const std::size_t kept_at = front.rfind(KEPT);
  if (kept_at == std::string_view::npos || kept_at == 0 || !is_commit_id(commit)) {
    return std::nullopt;
  }
  const std::string_view machine = front.substr(kept_at + KEPT.size());
  if (machine.empty()) return std::nullopt;
  return SettledRecord{std::string(front.substr(0, kept_at)), std::string(machine),
                       std::string(commit)};
}

std::optional<LeftRightLog> parse_left_right_log(std::string_view output,
                                                 std::string_view local_tip) {
  auto parsed = log_entries(output);
  if (!parsed) return std::nullopt;
  std::vector<LogEntry>& entries = *parsed;
  const auto local = local_side(entries, local_tip);
  if (!local) return std::nullopt;

  LeftRightLog log;
  std::vector<std::vector<SettledRecord>> incoming;  // newest first, as git lists them
  bool boundary = false;
  bool root_boundary = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    LogEntry& entry = entries[i];
    if (entry.side == '-') {
      boundary = true;
      root_boundary = root_boundary || entry.parents.empty();
    } else if ((*local)[i]) {
      ++log.ahead;
      if (entry.side == '=') ++log.local_held_upstream;
      log.local.push_back({std::move(entry.id), std::move(entry.parents)});
    } else {
      ++log.behind;
      incoming.push_back(settled_records(entry.trailers));
    }
  }
  log.apart = log.ahead > 0 && log.behind > 0 && (!boundary || root_boundary);
  for (auto it = incoming.rbegin(); it != incoming.rend(); ++it) {
    for (SettledRecord& record : *it) log.incoming_settled.push_back(std::move(record));
  }
  return log;
}

}  // namespace vesk
