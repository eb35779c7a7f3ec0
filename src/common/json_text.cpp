// JSON text through nlohmann's reader and writer, whose pretty form and escaping already
// match the settings file's layout; the checks here cover what it is lenient about.
#include "common/json_text.h"

#include "base/text.h"

namespace vesk {
namespace {

// Writing is recursive, so a hostile file nested a hundred thousand levels deep would
// overflow the stack on the next save. Such text is refused as if it were not JSON.
constexpr int MAX_DEPTH = 128;

bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_DEPTH) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<nlohmann::ordered_json> parse_json_text(std::string_view text) {
  // nlohmann silently skips a leading byte-order mark; such a file is not plain UTF-8 JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // nlohmann's reader takes a NUL byte as the end of its input and would drop whatever
  // follows it; JSON allows a NUL nowhere, not even inside a string.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;
  if (nests_too_deep(text)) return std::nullopt;
  // ordered_json's object insert finds an existing key and the parser then overwrites its
  // value, which gives "last value, first place" for duplicate keys.
  auto value = nlohmann::ordered_json::parse(text, /*cb=*/nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string pretty_json_text(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false,
                    nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vesk
