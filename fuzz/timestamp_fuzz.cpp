// Fuzzes the timestamp reader and writer. Whatever parse_timestamp accepts, format_timestamp
// writes in the one fixed form that reads back to the same text; a text already in that form
// comes back unchanged; time order and text order agree; git's epoch-seconds text gives the
// fixed form or nothing.
#include <chrono>
#include <string>

#include "fuzz_check.h"
#include "vesk/timestamp.h"

namespace {

using std::chrono::system_clock;
using vesk::fuzz::require;

// YYYY-MM-DDThh:mm:ssZ, digits where digits go.
bool has_fixed_form(std::string_view text) {
  if (text.size() != 20) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (i) {
      case 4:
      case 7:
        if (c != '-') return false;
        break;
      case 10:
        if (c != 'T') return false;
        break;
      case 13:
      case 16:
        if (c != ':') return false;
        break;
      case 19:
        if (c != 'Z') return false;
        break;
      default:
        if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

// The formatted text of a parsed time, checked to be in the fixed form and stable.
std::string checked_format(system_clock::time_point when) {
  const std::string text = vesk::format_timestamp(when);
  require(has_fixed_form(text), "format_timestamp writes YYYY-MM-DDThh:mm:ssZ");
  const auto again = vesk::parse_timestamp(text);
  require(again.has_value(), "a formatted timestamp parses");
  require(vesk::format_timestamp(*again) == text, "parse then format gives the same text");
  return text;
}

void check_parse(std::string_view text) {
  const auto when = vesk::parse_timestamp(text);
  if (!when) return;
  const std::string formatted = checked_format(*when);
  // A leap second reads as the next minute's first second, so ":60" is not written back.
  if (has_fixed_form(text) && text.substr(17, 2) != "60") {
    require(formatted == text, "a timestamp in the fixed form formats back to itself");
  }
}

// Two texts, split at the first line feed: time order and text order agree.
void check_order(std::string_view text) {
  const std::size_t split = text.find('\n');
  if (split == std::string_view::npos) return;
  const auto first = vesk::parse_timestamp(text.substr(0, split));
  const auto second = vesk::parse_timestamp(text.substr(split + 1));
  if (!first || !second) return;
  if (*first <= *second) {
    require(vesk::format_timestamp(*first) <= vesk::format_timestamp(*second),
            "an earlier time never has a later text");
  }
}

void check_unix_text(std::string_view text) {
  const std::string formatted = vesk::timestamp_from_unix_text(text);
  if (formatted.empty()) return;
  require(has_fixed_form(formatted), "epoch seconds give YYYY-MM-DDThh:mm:ssZ");
  require(vesk::parse_timestamp(formatted).has_value(), "epoch seconds give a readable text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = vesk::fuzz::input_text(data, size);
  check_parse(text);
  check_order(text);
  check_unix_text(text);
  return 0;
}
