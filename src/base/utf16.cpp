// UTF-16 validation and conversion to UTF-8.
#include "base/utf16.h"

namespace vesk {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One scalar value read from the units; `valid` is false for an unpaired surrogate, whose
// value is then U+FFFD.
struct Decoded {
  char32_t value;
  std::size_t length;
  bool valid;
};

// REQUIRES: pos < units.size(). The caller advances by `length`, which is never 0, so its loop
// ends.
Decoded decode_at(std::u16string_view units, std::size_t pos) {
  const char32_t unit = units[pos];
  // The size check must come before the read of the next unit; a high surrogate at the very end
  // falls through to the unpaired case.
  if (is_high_surrogate(unit) && pos + 1 < units.size() && is_low_surrogate(units[pos + 1])) {
    const char32_t low = units[pos + 1];
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return {0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), 2, true};
  }
  // Only one unit is consumed, so the next is read afresh: D800 D83D DE00 gives U+FFFD, then
  // U+1F600.
  if (is_high_surrogate(unit) || is_low_surrogate(unit)) return {REPLACEMENT_CHARACTER, 1, false};
  return {unit, 1, true};
}

// The lead byte holds the top bits and each later byte six more: U+20AC becomes E2 82 AC. Values
// must not exceed 0x10FFFF, which decode_at ensures.
void append_utf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

}  // namespace

bool is_valid_utf16(std::u16string_view units) {
  for (std::size_t pos = 0; pos < units.size();) {
    const Decoded decoded = decode_at(units, pos);
    if (!decoded.valid) return false;
    pos += decoded.length;
  }
  return true;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  // A lower bound, since each unit yields at least one byte; text outside ASCII grows past it.
  out.reserve(units.size());
  for (std::size_t pos = 0; pos < units.size();) {
    const Decoded decoded = decode_at(units, pos);
    append_utf8(out, decoded.value);
    pos += decoded.length;
  }
  return out;
}

}  // namespace vesk
