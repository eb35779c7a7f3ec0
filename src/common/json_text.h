// Reading and writing JSON text with members kept in insertion order.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// Parses UTF-8 JSON text. Gives nullopt for text that is not valid UTF-8, holds a NUL byte,
// starts with a byte-order mark, is not exactly one JSON value (surrounding white space
// allowed), or nests arrays and objects more than 128 levels deep.
// A key given twice in one object keeps the last value at the place of the first.
std::optional<nlohmann::ordered_json> parse_json_text(std::string_view text);

// Pretty text: two-space indentation, one member or element per line, "key": value, empty
// containers as {} and [], no final line feed. Strings escape only '"', '\\' and control
// characters (\b \f \n \r \t, others \u00xx); everything else, including non-ASCII and '/',
// is written as is, and invalid UTF-8 inside a string becomes U+FFFD. Integers are plain
// decimal; other numbers take the shortest form that reads back as the same double.
std::string pretty_json_text(const nlohmann::ordered_json& value);

}  // namespace vesk
