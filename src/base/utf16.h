// UTF-16, the form of Windows path names and environment strings: checked, and turned into
// the UTF-8 text every other module works with.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// True when no surrogate is unpaired (each high one followed by a low one, and each low one
// following a high one), which is what makes UTF-16 units text.
bool is_valid_utf16(std::u16string_view units);

// The units as UTF-8 text, each unpaired surrogate replaced by U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

}  // namespace vesk
