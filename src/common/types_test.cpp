// Tests of the agent info records' JSON form and of reading an older file's project history.
#include "common/types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using json = nlohmann::ordered_json;

// Checks the two directions of the records' JSON apart from each other: writing is compared with
// exact text, reading with expected entries through the records' own ==. The legacy reader is
// given raw text, because a key given twice can be noticed only during parsing, while the entry
// reader gets a value that is already parsed. In the legacy cases T is the time handed in for
// entries that are bare texts, which sets them apart from objects, whose times come from the
// document.
constexpr char T[] = "2024-05-06T07:08:09Z";

// Leaves last_project_name and project_history unset, so that the tests can show what absence
// looks like or fill them in.
TrackedAgentInfo brisk_on_build7() {
  TrackedAgentInfo info;
  info.agent_id = "brisk";
  info.last_started = "2025-03-04T05:06:07Z";
  info.last_machine_name = "BUILD-7";
  info.machine_history = {{"BUILD-7", "2025-03-04T05:06:07Z", "2025-03-04T05:06:07Z"}};
  return info;
}

TEST(AgentInfoJson, WritesTheDocumentedLineForBriskOnBuild7) {
  // The absent project name leaves out its key altogether, whereas the empty history is still
  // written as [].
  EXPECT_EQ(to_compact_json(brisk_on_build7()),
            R"({"agent_id":"brisk","last_started":"2025-03-04T05:06:07Z",)"
            R"("last_machine_name":"BUILD-7","machine_history":[{"name":"BUILD-7",)"
            R"("first_seen":"2025-03-04T05:06:07Z","last_seen":"2025-03-04T05:06:07Z"}],)"
            R"("project_history":[]})");
}

TEST(AgentInfoJson, PutsLastProjectNameAfterTheMachineAndProjectsInKeyOrder) {
  TrackedAgentInfo info = brisk_on_build7();
  info.last_project_name = "alpha";
  // An empty branch is written as "" and not left out; only last_project_name is optional.
  info.project_history = {{"alpha", "", T, T}, {"beta", "main", "a", "b"}};
  EXPECT_EQ(to_compact_json(info),
            R"({"agent_id":"brisk","last_started":"2025-03-04T05:06:07Z",)"
            R"("last_machine_name":"BUILD-7","last_project_name":"alpha",)"
            R"("machine_history":[{"name":"BUILD-7","first_seen":"2025-03-04T05:06:07Z",)"
            R"("last_seen":"2025-03-04T05:06:07Z"}],"project_history":[)"
            R"({"name":"alpha","branch":"","first_seen":"2024-05-06T07:08:09Z",)"
            R"("last_seen":"2024-05-06T07:08:09Z"},)"
            R"({"name":"beta","branch":"main","first_seen":"a","last_seen":"b"}]})");
}

TEST(AgentInfoJson, EscapesQuotesBackslashesAndControlsButKeepsOtherCharactersAsUtf8) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("n\0x", 3), R"("n\u0000x")"},
      {"\x01\x1f\b\f", R"("\u0001\u001f\b\f")"},
      {"a/b", R"("a/b")"},
      {"b\xC3\xBCro \xE2\x80\x94 \xF0\x9F\x98\x80",
       "\"b\xC3\xBCro \xE2\x80\x94 \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    TrackedAgentInfo info;
    info.last_machine_name = c.text;
    const std::string out = to_compact_json(info);
    // Key, value and following comma are matched together, so nothing extra can hide at either end
    // of the value. The comma is certain because "machine_history" is written after it even when
    // empty.
    EXPECT_NE(out.find("\"last_machine_name\":" + c.written + ","), std::string::npos)
        << "for " << c.written << " got " << out;
  }
}

TEST(ProjectHistoryEntryJson, ReadsOnlyObjectsWithAllFourKeysAsTexts) {
  struct Case {
    const char* document;
    bool readable;
  };
  // Key order and extra keys make no difference, and an empty text is still a text. A missing key,
  // a null or a value of another type makes the whole entry unreadable.
  const std::vector<Case> cases = {
      {R"({"name":"p","branch":"main","first_seen":"f","last_seen":"l"})", true},
      {R"({"last_seen":"l","first_seen":"f","branch":"main","name":"p","extra":[1]})", true},
      {R"({"name":"p","branch":"","first_seen":"f","last_seen":"l"})", true},
      {R"({"name":"p","branch":"main","first_seen":"f"})", false},
      {R"({"name":"p","first_seen":"f","last_seen":"l"})", false},
      {R"({"name":"p","branch":null,"first_seen":"f","last_seen":"l"})", false},
      {R"({"name":7,"branch":"main","first_seen":"f","last_seen":"l"})", false},
      {R"({"name":"p","branch":"main","first_seen":"f","last_seen":["l"]})", false},
      {R"(["p","main","f","l"])", false},
      {R"("p")", false},
  };
  for (const auto& c : cases) {
    const auto entry = parse_project_history_entry(json::parse(c.document));
    EXPECT_EQ(entry.has_value(), c.readable) << c.document;
  }
  const auto entry = parse_project_history_entry(
      json::parse(R"({"last_seen":"l","first_seen":"f","branch":"main","name":"p"})"));
  ASSERT_TRUE(entry);
  // The document gives last_seen first, yet "l" ends up in the fourth field: texts are placed by
  // key, not by position.
  EXPECT_EQ(*entry, (ProjectHistoryEntry{"p", "main", "f", "l"}));
}

TEST(LegacyProjectHistory, KeepsTextsAndCompleteObjectsInOrderAndDropsTheRest) {
  // Of the eight elements three survive. "alpha" and "delta" get an empty branch and T for both
  // times; the beta object keeps its own values, and the gamma object is dropped for its missing
  // keys.
  const auto history = parse_legacy_project_history(
      R"({"other":1,"project_history":["alpha",)"
      R"({"name":"beta","branch":"main","first_seen":"2023-01-02T03:04:05Z",)"
      R"("last_seen":"2023-06-07T08:09:10Z"},7,{"name":"gamma"},null,true,["x"],"delta"]})",
      T);
  const std::vector<ProjectHistoryEntry> expected = {
      {"alpha", "", T, T},
      {"beta", "main", "2023-01-02T03:04:05Z", "2023-06-07T08:09:10Z"},
      {"delta", "", T, T},
  };
  EXPECT_EQ(history, expected);
}

TEST(LegacyProjectHistory, DropsAnEntryThatGivesAnEntryKeyTwice) {
  // The third entry repeats last_seen with the same value and is dropped too, since the builder
  // looks at the key alone. Left to the parser, the first entry would quietly be read with the
  // name "b".
  const std::vector<std::string> repeated = {
      R"({"name":"a","branch":"","first_seen":"f","last_seen":"l","name":"b"})",
      R"({"name":"a","branch":"","branch":"","first_seen":"f","last_seen":"l"})",
      R"({"name":"a","branch":"","first_seen":"f","last_seen":"l","last_seen":"l"})",
      // Repeated, and the repeat fixes the type: still unreadable.
      R"({"name":"a","branch":null,"first_seen":"f","last_seen":"l","branch":"main"})",
  };
  for (const auto& entry : repeated) {
    // A good entry follows the bad one, to show that the loss stays with that element and the
    // builder goes on correctly after replacing it with null.
    const auto history = parse_legacy_project_history(
        R"({"project_history":[)" + entry +
            R"(,{"name":"kept","branch":"main","first_seen":"f","last_seen":"l"}]})",
        T);
    const std::vector<ProjectHistoryEntry> expected = {{"kept", "main", "f", "l"}};
    EXPECT_EQ(history, expected) << entry;
  }
}

TEST(LegacyProjectHistory, IgnoresRepeatsOutsideTheEntryKeys) {
  // A repeated unknown key, and a repeated "name" one level further down, belong to no entry.
  const auto history = parse_legacy_project_history(
      R"({"project_history":[{"x":1,"x":2,"name":"a","branch":"b","first_seen":"f",)"
      R"("last_seen":"l","nested":{"name":"n","name":"m"}}]})",
      T);
  const std::vector<ProjectHistoryEntry> expected = {{"a", "b", "f", "l"}};
  EXPECT_EQ(history, expected);
}

TEST(LegacyProjectHistory, UsesTheLastProjectHistoryWhenTheRootRepeatsIt) {
  // The second array is assigned over the first in the same member, so "first" and the entry with
  // the doubled name vanish together, and nothing is merged.
  const auto history = parse_legacy_project_history(
      R"({"project_history":["first",{"name":"a","name":"a","branch":"b","first_seen":"f",)"
      R"("last_seen":"l"}],"project_history":[{"name":"a","branch":"b","first_seen":"f",)"
      R"("last_seen":"l"},"second"]})",
      T);
  const std::vector<ProjectHistoryEntry> expected = {{"a", "b", "f", "l"}, {"second", "", T, T}};
  EXPECT_EQ(history, expected);
}

TEST(LegacyProjectHistory, GivesNothingForDocumentsWithoutAProjectHistoryArray) {
  // One fault anywhere costs the whole list, even after "a" has been read: 1e400 is too large for
  // a double and stops the parse, and a stray \xff spoils the text whether it stands in another
  // member or after the closing brace.
  const std::vector<std::string> documents = {
      "",
      "not json",
      R"({"project_history":["a"])",
      R"({"project_history":["a"]} trailing)",
      R"(["a"])",
      R"("project_history")",
      R"({"project_history":"a"})",
      R"({"project_history":{"name":"a","branch":"","first_seen":"f","last_seen":"l"}})",
      R"({"nested":{"project_history":["a"]}})",
      "{\"project_history\":[\"a\"],\"bad\":\"\xff\"}",
      "{\"project_history\":[\"a\"]}\xff",
      "\xEF\xBB\xBF{\"project_history\":[\"a\"]}",
      R"({"project_history":["a",1e400]})",
  };
  for (const auto& document : documents) {
    EXPECT_TRUE(parse_legacy_project_history(document, T).empty()) << document;
  }
}

TEST(LegacyProjectHistory, KeepsNonAsciiNamesAsText) {
  const auto history = parse_legacy_project_history(
      "{\"project_history\":[\"pr\\u00f6j\",\"\xC3\xA9t\xC3\xA9\"]}", T);
  const std::vector<ProjectHistoryEntry> expected = {{"pr\xC3\xB6j", "", T, T},
                                                     {"\xC3\xA9t\xC3\xA9", "", T, T}};
  EXPECT_EQ(history, expected);
}

TEST(LegacyProjectHistory, ReadsPastDeeplyNestedValuesWithoutRecursing) {
  std::string nested;
  // Each round opens an array and an object, so the value is 400000 levels deep. A parser, builder
  // or destructor that called itself for each level would run out of stack.
  for (int i = 0; i < 200000; ++i) nested += R"([{"x":)";
  nested += "1";
  for (int i = 0; i < 200000; ++i) nested += "}]";
  const auto history =
      parse_legacy_project_history(R"({"project_history":["a",)" + nested + R"(,"b"]})", T);
  // The deep value is an array and is dropped like any other; "b" after it shows that the builder
  // came back out to the history array.
  const std::vector<ProjectHistoryEntry> expected = {{"a", "", T, T}, {"b", "", T, T}};
  EXPECT_EQ(history, expected);
}

}  // namespace
}  // namespace vesk
