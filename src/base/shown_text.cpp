// Hiding URL credentials and escaping control characters in outside text.
#include "base/shown_text.h"

#include <optional>

#include "base/text.h"

namespace vesk {
namespace {

constexpr std::string_view SCHEME_SEPARATOR = "://";
constexpr std::string_view HIDDEN_USERINFO = "***";

// RFC 3986: the authority ends at "/", "?" or "#". Userinfo may hold every other printable
// character but those no URI holds at all (a quote, a backquote, angle brackets, a
// backslash, a blank), so those end it too: they end the URL in running text. An apostrophe
// is a sub-delimiter and stays inside ("https://u:to'ken@host").
bool ends_authority(unsigned char c) {
  switch (c) {
    case '/':
    case '?':
    case '#':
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

// Schemes whose userinfo is all credentials (a token may stand in the user's place); in the
// others (ssh) the user part names the login and only a password after ":" is secret.
bool user_is_credential(std::string_view text, std::size_t scheme_separator) {
  std::size_t start = scheme_separator;
  while (start > 0) {
    const char c = text[start - 1];
    const bool scheme_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!scheme_char) break;
    --start;
  }
  std::string scheme(text.substr(start, scheme_separator - start));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps";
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

std::optional<UrlUserinfo> url_userinfo(std::string_view url) {
  const std::size_t found = url.find(SCHEME_SEPARATOR);
  if (found == std::string_view::npos) return std::nullopt;
  const std::size_t start = found + SCHEME_SEPARATOR.size();
  const std::size_t at = userinfo_end(url, start);
  if (at == std::string_view::npos) return std::nullopt;
  return UrlUserinfo{start, at, user_is_credential(url, found)};
}

std::string url_without_credentials(std::string_view url) {
  const auto userinfo = url_userinfo(url);
  if (!userinfo) return std::string(url);
  const std::string_view info = url.substr(userinfo->start, userinfo->end - userinfo->start);
  std::string out(url.substr(0, userinfo->start));
  if (!userinfo->user_is_credential) {
    // The login stays; only its password goes.
    out.append(info.substr(0, info.find(':')));
    out += '@';
  }
  out.append(url.substr(userinfo->end + 1));
  return out;
}

bool url_has_credentials(std::string_view url) { return url_without_credentials(url) != url; }

std::size_t append_control_escape(std::string& out, std::string_view valid, std::size_t i) {
  const auto byte = static_cast<unsigned char>(valid[i]);
  if (byte < 0x20 || byte == 0x7f) {
    append_code_escape(out, byte);
    return 1;
  }
  // U+0080..U+009F, the C1 controls (CSI among them), are encoded as C2 80..C2 9F.
  if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
    append_code_escape(out, static_cast<unsigned char>(valid[i + 1]));
    return 2;
  }
  return 0;
}

std::string escape_control_characters(std::string_view text, LineBreaks line_breaks) {
  const std::string valid = decode_utf8_lossy(text);
  const bool keep_line_feeds = line_breaks == LineBreaks::Keep;
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char byte = valid[i];
    if (byte == '\t' || (byte == '\n' && keep_line_feeds)) {
      out += byte;
      continue;
    }
    if (byte == '\r' && keep_line_feeds && i + 1 < valid.size() && valid[i + 1] == '\n') continue;
    if (const std::size_t taken = append_control_escape(out, valid, i); taken > 0) {
      i += taken - 1;
      continue;
    }
    out += byte;
  }
  return out;
}

std::string shown_text(std::string_view text, LineBreaks line_breaks) {
  return escape_control_characters(redact_url_credentials(text), line_breaks);
}

}  // namespace vesk
