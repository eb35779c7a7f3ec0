// Paths to and from UTF-8 text, the same on every system, and the path texts given to git
// and shown in messages. A path's native form is bytes read as UTF-8 on POSIX and UTF-16
// units on Windows, where a plain std::string would be read in the ANSI code page instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The path that UTF-8 text (an environment value, an id, a name) names.
std::filesystem::path path_from_text(std::string_view text);

// The path's own text; absent when the path is not valid text (bytes that are not UTF-8, or
// an unpaired surrogate).
std::optional<std::string> path_text(const std::filesystem::path& path);

// The path's own text, each part that is not valid text replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// The path as an argument of a program (git's "-C <dir>"): on POSIX its bytes unchanged, so
// that a name that is not text still reaches the very directory; on Windows its text, which
// the process layer turns back into UTF-16 (an unpaired surrogate, which UTF-8 cannot carry,
// as U+FFFD).
std::string path_argument(const std::filesystem::path& path);

// Path as text (invalid parts as U+FFFD), backslashes turned into slashes, and a leading
// "//?/" verbatim prefix removed.
std::string slash_path_text(const std::filesystem::path& path);
std::string slash_text(std::string_view path_text);  // the same rule on text

// Path as text for messages: the platform's own separators, invalid parts as U+FFFD.
std::string display_path_text(const std::filesystem::path& path);

}  // namespace vesk
