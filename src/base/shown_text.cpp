// Hiding URL credentials and escaping control characters in outside text.
#include "base/shown_text.h"

#include "base/text.h"

namespace vesk {
namespace {

constexpr std::string_view SCHEME_SEPARATOR = "://";
constexpr std::string_view HIDDEN_USERINFO = "***";

bool ends_authority(unsigned char c) {
  switch (c) {
    case '/':
    case '?':
    case '#':
    case '\'':
    case '"':
    case '`':
    case '<':
    case '>':
    case ' ':
    case '\\':
      return true;
    default:
      return c < 0x20 || c == 0x7f;
  }
}

// Where the userinfo of the authority starting at `start` ends (the position of its last
// "@"), or npos when the authority has none.
std::size_t userinfo_end(std::string_view text, std::size_t start) {
  std::size_t at = std::string_view::npos;
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (ends_authority(c)) break;
    if (c == '@') at = i;
  }
  return at;
}

// Rewrites every authority's userinfo with `replacement` (empty: removed with its "@").
std::string replace_userinfo(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t found = text.find(SCHEME_SEPARATOR); found != std::string_view::npos;
       found = text.find(SCHEME_SEPARATOR, found + 1)) {
    const std::size_t start = found + SCHEME_SEPARATOR.size();
    if (start < copied) continue;
    const std::size_t at = userinfo_end(text, start);
    if (at == std::string_view::npos) continue;
    out.append(text.substr(copied, start - copied));
    if (!replacement.empty()) {
      out.append(replacement);
      out += '@';
    }
    copied = at + 1;
  }
  out.append(text.substr(copied));
  return out;
}

void append_code_escape(std::string& out, unsigned code) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u{";
  if (code >= 0x10) out += HEX[(code >> 4) & 0xFu];
  out += HEX[code & 0xFu];
  out += '}';
}

}  // namespace

std::string redact_url_credentials(std::string_view text) {
  return replace_userinfo(text, HIDDEN_USERINFO);
}

std::string url_without_credentials(std::string_view url) { return replace_userinfo(url, ""); }

bool url_has_credentials(std::string_view url) { return url_without_credentials(url) != url; }

std::string escape_control_characters(std::string_view text, LineBreaks line_breaks) {
  const std::string valid = decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    const bool keep_line_feeds = line_breaks == LineBreaks::Keep;
    if (byte == '\t' || (byte == '\n' && keep_line_feeds)) {
      out += static_cast<char>(byte);
    } else if (byte == '\r' && keep_line_feeds && i + 1 < valid.size() && valid[i + 1] == '\n') {
      continue;
    } else if (byte < 0x20 || byte == 0x7f) {
      append_code_escape(out, byte);
    } else if (byte == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls (CSI among them), are encoded as C2 80..C2 9F.
      append_code_escape(out, static_cast<unsigned char>(valid[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::string shown_text(std::string_view text, LineBreaks line_breaks) {
  return escape_control_characters(redact_url_credentials(text), line_breaks);
}

}  // namespace vesk
