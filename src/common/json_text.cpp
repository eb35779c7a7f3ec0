// JSON text through nlohmann's reader and writer, whose pretty form and escaping already
// match the settings file's layout; the checks here cover what it is lenient about.
#include "common/json_text.h"

#include "common/text.h"

namespace vesk {

std::optional<nlohmann::ordered_json> parse_json_text(std::string_view text) {
  // nlohmann silently skips a leading byte-order mark; such a file is not plain UTF-8 JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;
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
