// Making outside text safe to show and keep: credentials in URLs hidden, control characters
// (which a remote can put in git's messages to retitle a terminal, clear it or fake output)
// turned into visible escapes. Pure functions of their input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Every "<scheme>://<userinfo>@<host>..." in `text` with its userinfo replaced by "***":
// "fatal: unable to access 'https://user:TOKEN@host/x.git/'" becomes "... 'https://***@host/
// x.git/'". As RFC 3986 has it, the authority ends at "/", "?" or "#" (and, in running text,
// at white space, a double quote, backquote or angle bracket, a backslash or a control
// character), and the userinfo is everything before its last "@", so an apostrophe or an "@"
// in a token is part of it. Everything else stays as it was.
std::string redact_url_credentials(std::string_view text);

// Where the userinfo of the first URL in `url` lies: url[start, end) is the userinfo and
// url[end] its "@". user_is_credential: an http, https, ftp or ftps URL, whose whole userinfo
// is secret; in the others (ssh://git@host) the user part is the login name.
struct UrlUserinfo {
  std::size_t start = 0;
  std::size_t end = 0;
  bool user_is_credential = false;
};
std::optional<UrlUserinfo> url_userinfo(std::string_view url);

// The URL without its credentials, for storing where others might read it: an http(s) URL
// loses its whole userinfo ("https://host/x.git"), any other only the password after the
// user ("ssh://git:pw@host/x" becomes "ssh://git@host/x"); a text without credentials comes
// back unchanged.
std::string url_without_credentials(std::string_view url);

// True when the URL carries credentials in the sense of url_without_credentials.
bool url_has_credentials(std::string_view url);

enum class LineBreaks { Keep, Escape };

// Bytes that are not UTF-8 become U+FFFD; every control character (C0, DEL and the C1 range
// U+0080..U+009F) except tab, and line feed when `line_breaks` is Keep, is written as "\u{XX}"
// in lower-case hexadecimal. A carriage return right before a line feed is dropped when line
// feeds are kept, so Windows line ends read as line ends.
std::string escape_control_characters(std::string_view text, LineBreaks line_breaks);

// When the UTF-8 text `valid` holds a control character at `i` (C0, DEL or a C1 control,
// U+0080..U+009F), appends it to `out` as "\u{XX}" in lower-case hexadecimal and gives the
// bytes it took (1 or 2); otherwise appends nothing and gives 0. REQUIRES: i < valid.size().
std::size_t append_control_escape(std::string& out, std::string_view valid, std::size_t i);

// Both of the above: the form in which text from git or a remote is printed, logged or stored.
std::string shown_text(std::string_view text, LineBreaks line_breaks = LineBreaks::Escape);

}  // namespace vesk
