// Writing and reading the "Settled:" trailer of a rebased commit.
#include "common/sync/settled_trailer.h"

#include <algorithm>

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

std::optional<LeftRightLog> parse_left_right_log(std::string_view output) {
  LeftRightLog log;
  std::vector<std::vector<SettledRecord>> incoming;  // newest first, as git lists them
  bool boundary = false;
  bool root_boundary = false;
  for (const std::string_view field : split_text(output, '\0')) {
    const std::string trimmed = trim_white_space(field);
    if (trimmed.empty()) continue;
    const std::vector<std::string_view> parts = split_text(trimmed, '\x1f');
    if (parts.size() != 3 || parts[0].size() != 1) return std::nullopt;
    const char side = parts[0].front();
    if (side == '-') {
      boundary = true;
      root_boundary = root_boundary || trim_white_space(parts[1]).empty();
    } else if (side == '<') {
      ++log.ahead;
    } else if (side == '>') {
      ++log.behind;
      std::vector<SettledRecord> records;
      for (std::string_view value : split_text(parts[2], '\x1e')) {
        if (auto record = parse_settled_value(value)) records.push_back(std::move(*record));
      }
      incoming.push_back(std::move(records));
    } else {
      return std::nullopt;
    }
  }
  log.apart = log.ahead > 0 && log.behind > 0 && (!boundary || root_boundary);
  for (auto it = incoming.rbegin(); it != incoming.rend(); ++it) {
    for (SettledRecord& record : *it) log.incoming_settled.push_back(std::move(record));
  }
  return log;
}

}  // namespace vesk
