// UTF-8 validation, lossy decoding and White_Space trimming.
#include "base/text.h"

#include <algorithm>
#include <cstdint>

namespace vesk {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// What a lead byte allows: the length of its sequence (0 for a byte that cannot lead one)
// and the range of the second byte, which shuts out overlong forms, surrogates and code
// points past U+10FFFF. Later bytes are always 80..BF.
struct LeadRule {
  std::size_t length;
  std::uint8_t low;
  std::uint8_t high;
};

LeadRule lead_rule(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// Length of the valid sequence starting at `pos`, or 0 with `consumed` set to the length
// of the maximal invalid subpart (at least 1).
std::size_t valid_sequence_length(std::string_view bytes, std::size_t pos, std::size_t& consumed) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(pos);
  consumed = 1;
  if (lead < 0x80) return 1;

  const LeadRule rule = lead_rule(lead);
  if (rule.length == 0) return 0;
  for (std::size_t k = 1; k < rule.length; ++k) {
    if (pos + k >= bytes.size()) return 0;
    const std::uint8_t next = byte(pos + k);
    const std::uint8_t lo = (k == 1) ? rule.low : 0x80;
    const std::uint8_t hi = (k == 1) ? rule.high : 0xBF;
    if (next < lo || next > hi) return 0;
    consumed = k + 1;
  }
  return rule.length;
}

char32_t decode_at(std::string_view text, std::size_t pos, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  switch (length) {
    case 1:
      return byte(pos);
    case 2:
      return ((byte(pos) & 0x1Fu) << 6) | (byte(pos + 1) & 0x3Fu);
    case 3:
      return ((byte(pos) & 0x0Fu) << 12) | ((byte(pos + 1) & 0x3Fu) << 6) | (byte(pos + 2) & 0x3Fu);
    default:
      return ((byte(pos) & 0x07u) << 18) | ((byte(pos + 1) & 0x3Fu) << 12) |
             ((byte(pos + 2) & 0x3Fu) << 6) | (byte(pos + 3) & 0x3Fu);
  }
}

std::size_t sequence_length(std::string_view text, std::size_t pos) {
  std::size_t consumed = 0;
  const std::size_t length = valid_sequence_length(text, pos, consumed);
  return length == 0 ? consumed : length;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Start of the scalar value that ends just before `end` (valid UTF-8 assumed).
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

std::size_t trimmed_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = previous_start(text, end);
    if (!is_white_space(decode_at(text, start, end - start))) break;
    end = start;
  }
  return end;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t consumed = 0;
    const std::size_t length = valid_sequence_length(bytes, pos, consumed);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t consumed = 0;
    const std::size_t length = valid_sequence_length(bytes, pos, consumed);
    if (length == 0) {
      out.append(REPLACEMENT);
      pos += consumed;
    } else {
      out.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

std::string trim_white_space_end(std::string_view text) {
  return std::string(text.substr(0, trimmed_end(text)));
}

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = sequence_length(text, begin);
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  const std::string_view rest = text.substr(begin);
  return std::string(rest.substr(0, trimmed_end(rest)));
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += sequence_length(text, pos)) ++count;
  return count;
}

std::string take_scalar_values(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    pos += sequence_length(text, pos);
  }
  return std::string(text.substr(0, pos));
}

std::vector<std::string_view> split_text(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

std::string comma_joined(const std::vector<std::string>& parts) { return joined(parts, ", "); }

std::string line_breaks_as_spaces(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

std::string filled(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t open = text.find('{');
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const auto* value = std::find_if(values.begin(), values.end(),
                                     [name](const auto& pair) { return pair.first == name; });
    out += text.substr(0, open);
    if (value == values.end()) {
      out += text.substr(open, close - open + 1);
    } else {
      out += value->second;
    }
    text.remove_prefix(close + 1);
  }
  out += text;
  return out;
}

std::string double_quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  quoted.append(text);
  quoted += '"';
  return quoted;
}

}  // namespace vesk
