/*
 * Pins down the UTF-8 helpers with literal inputs and expected outputs. The table-driven tests
 * loop over pairs of input and result and print the text or its size on a mismatch, which points
 * to the failing row. Characters outside ASCII are spelled as hex escapes, so the expected bytes
 * do not depend on the source encoding. The tests share no state and can run in any order.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vesk {
namespace {

struct LossyCase {
  std::string bytes;
  std::string expected;
};

TEST(Text, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The literal after \xFF is split because a hex escape takes in every hex digit that follows,
  // and "b" is one.
  const LossyCase cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xE2\x82", fffd},                               // truncated three-byte sequence: one U+FFFD
      {"\xC0\xAF", fffd + fffd},                        // overlong lead bytes are never valid
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected) << "input size " << c.bytes.size();
    // Lossy decoding leaves only valid input unchanged, so comparing the two columns also gives
    // the expected validity.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected);
  }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(" \t\r\n x y \n"), "x y");
  EXPECT_EQ(trim_white_space("\xC2\xA0"
                             "a"
                             "\xE3\x80\x80"),
            "a");  // NBSP, ideographic space
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "a"),
            "\xE2\x80\x8B"
            "a");  // ZWSP is not White_Space
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space_end("  a  "), "  a");
}

TEST(Text, CountsAndTakesScalarValues) {
  // Four scalar values in seven bytes (1 + 2 + 3 + 1), so counting or cutting by bytes would fail
  // here.
  const std::string text =
      "a\xC3\xA9\xE2\x80\xA6"
      "b";  // a é … b
  EXPECT_EQ(count_scalar_values(text), 4u);
  EXPECT_EQ(take_scalar_values(text, 2), "a\xC3\xA9");
  EXPECT_EQ(take_scalar_values(text, 10), text);
}

}  // namespace
TEST(Text, SplitKeepsEmptyPartsAndTheLastOne) {
  // The number of parts is the number of separators plus one, so "," gives two empty parts.
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"", {""}}, {"a", {"a"}}, {"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}}, {",", {"", ""}}};
  for (const auto& [text, parts] : cases) EXPECT_EQ(split_text(text, ','), parts) << text;
}

TEST(Text, CommaJoinedPutsTheSeparatorBetweenParts) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""}, {{"a"}, "a"}, {{"a", "b"}, "a, b"}, {{"a b", "c", "d"}, "a b, c, d"}};
  for (const auto& [parts, text] : cases) EXPECT_EQ(comma_joined(parts), text) << text;
}

TEST(Text, JoinedTakesAnySeparator) {
  EXPECT_EQ(joined({"a", "b", "c"}, "; "), "a; b; c");
  EXPECT_EQ(joined({"a"}, "; "), "a");
  EXPECT_EQ(joined({}, "; "), "");
  // Two empty parts still get a separator between them: it depends on the position, not on whether
  // any text came before.
  EXPECT_EQ(joined({"", ""}, "|"), "|");
}

TEST(Text, FilledReplacesTheNamedPlacesOnly) {
  EXPECT_EQ(filled("due {when}, run \"{enable}\"", {{"when", "soon"}, {"enable", "x y"}}),
            "due soon, run \"x y\"");
  // An unknown name and a brace that is never closed both stay as written.
  EXPECT_EQ(filled("{a}{a} {b} {", {{"a", "1"}}), "11 {b} {");
  EXPECT_EQ(filled("", {{"a", "1"}}), "");
  EXPECT_EQ(filled("no places", {}), "no places");
}

TEST(Text, LineBreaksBecomeSpaces) {
  // Each character is replaced on its own, so "\r\n" becomes two spaces and the length stays the
  // same.
  const std::pair<std::string_view, std::string> cases[] = {
      {"", ""}, {"one", "one"}, {"a\nb", "a b"}, {"a\r\nb\n", "a  b "}, {"\ta\tb", "\ta\tb"}};
  for (const auto& [text, line] : cases) EXPECT_EQ(line_breaks_as_spaces(text), line) << line;
}

}  // namespace vesk
