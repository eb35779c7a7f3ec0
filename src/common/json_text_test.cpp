// Tests of JSON text reading (what counts as JSON, duplicate keys) and the pretty layout.
#include "common/json_text.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Json = nlohmann::ordered_json;

TEST(JsonText, RejectsTextThatIsNotPlainUtf8Json) {
  // Cases with a NUL state their length, because a string built from a bare literal stops at the
  // first NUL. The 17 is two objects of eight bytes and the NUL between them.
  const std::string cases[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",     // a byte-order mark
      "{\"a\": \"\xFF\"}",  // not UTF-8 inside a string
      "{\"a\": 1} \xC3",    // not UTF-8 after the value
      "{\"a\": 1,}",
      "{} {}",
      "{\"a\": 1e400}",  // out of the double range
      "// note\n{}",
      "{'a': 1}",
      std::string("{}\0", 3),  // a NUL would end the reader's input
      std::string("{\"a\": 1}\0{\"b\": 2}", 17),
      std::string("{\"a\": \"x\0y\"}", 12),  // not even inside a string
      std::string("\0{}", 3),
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_json_text(text).has_value()) << text;
}

TEST(JsonText, RefusesNestingDeeperThan128Levels) {
  const auto nested = [](int depth) {
    // The innermost value is a string containing "[{" and an escaped quote. If brackets inside
    // strings counted, depth 128 would reach 130 and be refused.
    return std::string(depth, '[') + "\"[{\\\"\"" + std::string(depth, ']');
  };
  EXPECT_TRUE(parse_json_text(nested(128)).has_value());
  EXPECT_FALSE(parse_json_text(nested(129)).has_value());
  // Far past the limit the answer must still be a plain refusal, which the depth scan gives before
  // the parser or any recursive writing sees the text.
  EXPECT_FALSE(parse_json_text(nested(100000)).has_value());
  EXPECT_TRUE(parse_json_text(R"({"a": "[[[[{{{{\"]]]"})").has_value());
}

TEST(JsonText, AcceptsAnyJsonValueWithSurroundingWhiteSpace) {
  EXPECT_EQ(*parse_json_text(" \n{\"a\": [1, 2]}\n\t"), Json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(*parse_json_text("[1]"), Json::array({1}));
  EXPECT_EQ(*parse_json_text("\"x\""), Json("x"));
}

TEST(JsonText, ADuplicateKeyKeepsTheLastValueAtThePlaceOfTheFirst) {
  // A later value replaces the earlier one whole: the second case loses x and y instead of merging
  // them with z, and a later null overwrites the value without removing the key.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a": 1, "b": 2, "a": 3})", R"({"a":3,"b":2})"},
      {R"({"a": {"x": 1, "y": 2}, "b": 2, "a": {"z": 3}})", R"({"a":{"z":3},"b":2})"},
      {R"({"a": [1], "b": 2, "a": null})", R"({"a":null,"b":2})"},
      {R"([{"q": 1, "r": 0, "q": {"s": 1, "s": 2}}])", R"([{"q":{"s":2},"r":0}])"},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = parse_json_text(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // Comparing the written text checks the order of the members along with their values.
    EXPECT_EQ(parsed->dump(), expected);
  }
}

TEST(JsonText, PrettyTextFollowsTheSettingsLayout) {
  // The value of u is the largest unsigned 64-bit integer, which a double could not hold exactly.
  // 1.50 loses its spare zero, while 1.0 keeps its fraction and so reads back as a floating-point
  // number.
  const auto value = parse_json_text(
      R"({"e": {}, "a": [], "n": [1, {"k": null}, [true, false]], "i": -12,
          "u": 18446744073709551615, "f": 1.50, "g": 1.0, "h": 1e100, "s": "x"})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(pretty_json_text(*value),
            "{\n"
            "  \"e\": {},\n"
            "  \"a\": [],\n"
            "  \"n\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": null\n"
            "    },\n"
            "    [\n"
            "      true,\n"
            "      false\n"
            "    ]\n"
            "  ],\n"
            "  \"i\": -12,\n"
            "  \"u\": 18446744073709551615,\n"
            "  \"f\": 1.5,\n"
            "  \"g\": 1.0,\n"
            "  \"h\": 1e+100,\n"
            "  \"s\": \"x\"\n"
            "}");
  EXPECT_EQ(pretty_json_text(Json::object()), "{}");
}

TEST(JsonText, StringsEscapeOnlyQuotesBackslashesAndControlCharacters) {
  // The control characters start with a NUL, so that string needs its length of 3. DEL (0x7F) lies
  // outside the escaped range and is written as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"\"\\", R"("\"\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F", "\"/caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(pretty_json_text(Json(text)), expected);
    Json object = Json::object();
    object[text] = 1;  // keys follow the same rules
    EXPECT_EQ(pretty_json_text(object), "{\n  " + expected + ": 1\n}");
  }
}

TEST(JsonText, NumbersReadBackAsTheSameValues) {
  // The last two are the smallest positive and the largest finite double, where a digit too few
  // could read back as another value or fall out of range.
  for (const double number : {0.1, 1.0 / 3, 123456.789, 5e-324, 1.7976931348623157e308}) {
    const std::string text = pretty_json_text(Json(number));
    const auto back = parse_json_text(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Exact equality is meant here: the shortest text must restore the same double, not a close
    // one.
    EXPECT_EQ(back->get<double>(), number) << text;
  }
}

}  // namespace
}  // namespace vesk
