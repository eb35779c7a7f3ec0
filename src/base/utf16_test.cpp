#include "base/utf16.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace vesk {
namespace {

struct Utf16Case {
  std::u16string units;
  std::string utf8;
  bool valid;
};

// Built from code units, since a literal cannot hold an unpaired surrogate.
std::u16string units_of(std::initializer_list<char16_t> units) { return std::u16string(units); }

TEST(Utf16, ConvertsPairsAndReplacesEachUnpairedSurrogate) {
  const std::string replaced = "\xEF\xBF\xBD";      // U+FFFD
  const std::string grinning = "\xF0\x9F\x98\x80";  // U+1F600
  const std::vector<Utf16Case> cases = {
      {u"", "", true},
      {u"abc", "abc", true},
      {u"caf\u00e9", "caf\xC3\xA9", true},
      {u"\u20ac", "\xE2\x82\xAC", true},
      {units_of({0xD83D, 0xDE00}), grinning, true},
      {units_of({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF", true},    // U+10FFFF, the last one
      {units_of({0xD800}), replaced, false},                     // a high one alone
      {units_of({0xDC00, u'a'}), replaced + "a", false},         // a low one alone
      {units_of({u'a', 0xD800}), "a" + replaced, false},         // a high one at the end
      {units_of({0xDC00, 0xD800}), replaced + replaced, false},  // the wrong order
      {units_of({0xD800, 0xD83D, 0xDE00}), replaced + grinning, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.utf8) << c.utf8;
    EXPECT_EQ(is_valid_utf16(c.units), c.valid) << c.utf8;
  }
}

}  // namespace
}  // namespace vesk
