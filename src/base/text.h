// Text helpers shared by every module: UTF-8 checks, lossy decoding and Unicode
// White_Space trimming. All texts are UTF-8 in std::string.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// True when bytes form valid UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD
// (the substitution practice of the Unicode standard).
std::string decode_utf8_lossy(std::string_view bytes);

// Removes characters with the Unicode White_Space property from both ends.
// REQUIRES: text is valid UTF-8.
std::string trim_white_space(std::string_view text);
std::string trim_white_space_end(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalar_values(std::string_view text);

// The first `count` scalar values of valid UTF-8 text.
std::string take_scalar_values(std::string_view text, std::size_t count);

// The parts of text between separators, in order: "a,,b" gives "a", "", "b"; "" gives "".
// The views point into text.
std::vector<std::string_view> split_text(std::string_view text, char separator);

// The parts with `separator` between each two: ({"a", "b"}, "; ") gives "a; b"; {} gives "".
std::string joined(const std::vector<std::string>& parts, std::string_view separator);
// joined with ", ": {"a", "b"} gives "a, b".
std::string comma_joined(const std::vector<std::string>& parts);

// The text between double quotes, as a message names a command to run or a value; nothing
// inside is escaped.
std::string double_quoted(std::string_view text);

// The text with each "{name}" of `values` replaced by its value: ("due {when}", {{"when",
// "soon"}}) gives "due soon". A place whose name is not in `values` stays as it is.
std::string filled(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// The text with each line feed and carriage return replaced by a space, so it shows as one line.
std::string line_breaks_as_spaces(std::string_view text);

}  // namespace vesk
