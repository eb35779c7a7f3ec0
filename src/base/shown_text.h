// Making outside text safe to show and keep: credentials in URLs hidden, control characters
// (which a remote can put in git's messages to retitle a terminal, clear it or fake output)
// turned into visible escapes. Pure functions of their input.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Every "<scheme>://<userinfo>@<host>..." in `text` with its userinfo replaced by "***":
// "fatal: unable to access 'https://user:TOKEN@host/x.git/'" becomes "... 'https://***@host/
// x.git/'". The authority ends at "/", "?", "#", white space, a quote or angle bracket, or a
// control character; its last "@" ends the userinfo. Everything else stays as it was.
std::string redact_url_credentials(std::string_view text);

// The URL without its userinfo ("https://host/x.git"), for storing where others might read
// it; a text without "://userinfo@" comes back unchanged.
std::string url_without_credentials(std::string_view url);

// True when the URL carries userinfo ("https://user:TOKEN@host/...").
bool url_has_credentials(std::string_view url);

enum class LineBreaks { Keep, Escape };

// Bytes that are not UTF-8 become U+FFFD; every control character (C0, DEL and the C1 range
// U+0080..U+009F) except tab, and line feed when `line_breaks` is Keep, is written as "\u{XX}"
// in lower-case hexadecimal. A carriage return right before a line feed is dropped when line
// feeds are kept, so Windows line ends read as line ends.
std::string escape_control_characters(std::string_view text, LineBreaks line_breaks);

// Both of the above: the form in which text from git or a remote is printed, logged or stored.
std::string shown_text(std::string_view text, LineBreaks line_breaks = LineBreaks::Escape);

}  // namespace vesk
