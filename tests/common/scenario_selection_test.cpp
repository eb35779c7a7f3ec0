// Tests of scenario selection: GoogleTest's pattern and filter syntax, the bare names that
// also select, plain-argument names, and the line that reports an empty selection.
#include "common/scenario_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vesk::test {
namespace {

// Feeds fixed inputs to the selection functions and compares what comes back with exact expected
// values. The filter and plain-name tests both go through selected_names, which runs
// select_scenarios over the small list below, while the pattern, message and help tests call their
// functions directly. The last test leaves the fixed list aside and checks the tests registered in
// the running program against GoogleTest's own count.
const std::vector<ScenarioName> SCENARIOS{
    {"SyncNoop", "sync_noop_async_pull_subcommand_is_silent"},
    {"SyncNoop", "sync_noop_hook_prompt_subcommand_is_silent"},
    {"SyncNoop", "sync_noop_post_commit_does_not_wire_origin"},
    {"Other", "hook"},
};

// With no names given, the filter alone decides. Callers compare the whole vector, so a change in
// the order of the scenarios fails as surely as a missing one.
std::vector<std::string> selected_names(std::string_view filter,
                                        const std::vector<std::string>& names = {}) {
  std::vector<std::string> full_names;
  for (const ScenarioName& scenario : select_scenarios(SCENARIOS, filter, names)) {
    full_names.push_back(scenario.full_name());
  }
  return full_names;
}

TEST(ScenarioSelection, NamePatternsMatchTheWholeTextWithStarAndQuestionMark) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  };
  // A star may take no characters at all and a question mark takes exactly one, so "a*?" needs two
  // characters: it rejects "a" and accepts "ab". The pattern must also use up the whole text:
  // "*a*b" rejects "aba" because nothing in it can take the last "a".
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "SyncNoop.any", true},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abc", "ab", false},
      {"ABC", "abc", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*c", "ac", true},
      {"a*c", "abbbc", true},
      {"a*c", "abcd", false},
      {"*hook*", "sync_noop_hook_prompt", true},
      {"*a*b*", "xaxxbx", true},
      {"*a*b", "aba", false},
      {"**", "x", true},
      {"a*?", "a", false},
      {"a*?", "ab", true},
      {"Sync*.sync_*_is_silent", "SyncNoop.sync_noop_async_pull_subcommand_is_silent", true},
  };
  for (const Case& c : cases) {
    // The loop goes on after a failed case, so the message has to carry the pattern and text that
    // tell which one it was.
    EXPECT_EQ(name_pattern_matches(c.pattern, c.text), c.matches)
        << "pattern \"" << c.pattern << "\", text \"" << c.text << "\"";
  }
}

TEST(ScenarioSelection, FilterKeepsGoogleTestSyntaxAndAlsoTakesBareNames) {
  const std::string async = "SyncNoop.sync_noop_async_pull_subcommand_is_silent";
  const std::string hook = "SyncNoop.sync_noop_hook_prompt_subcommand_is_silent";
  const std::string post = "SyncNoop.sync_noop_post_commit_does_not_wire_origin";
  const std::string other = "Other.hook";
  struct Case {
    std::string filter;
    std::vector<std::string> selected;
  };
  // Patterns before the "-" select, those after it remove, and with none before it everything
  // starts out selected. So "*-SyncNoop.*:hook" takes all four, loses three to the first exclusion
  // and Other.hook to the bare name. Results follow the order of SCENARIOS, not of the filter:
  // async comes first even where hook is named before it. "SyncNoop" selects nothing because it is
  // no test's bare name and the full names go on after it.
  const Case cases[] = {
      {"*", {async, hook, post, other}},
      {"SyncNoop.*", {async, hook, post}},
      {"SyncNoop*", {async, hook, post}},
      {hook, {hook}},
      {"sync_noop_hook_prompt_subcommand_is_silent", {hook}},
      {"sync_noop_hook_prompt_subcommand_is_silent:sync_noop_async_pull_subcommand_is_silent",
       {async, hook}},
      {"*post*", {post}},
      {"hook", {other}},  // a bare name selects only the test of exactly that name
      {"Other.*:sync_noop_post_commit_does_not_wire_origin", {post, other}},
      {"-sync_noop_hook_prompt_subcommand_is_silent", {async, post, other}},
      {"SyncNoop.*-*hook*", {async, post}},
      {"*-SyncNoop.*:hook", {}},
      {"-*", {}},
      {"", {}},  // GoogleTest too selects nothing with an empty filter
      {"nothing", {}},
      {"SyncNoop", {}},
      {".sync_noop_hook_prompt_subcommand_is_silent", {}},  // with a "." it is a full name
      {"sync_noop_hook_prompt_subcommand_is_silent:", {hook}},
      {"*-", {async, hook, post, other}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selected_names(c.filter), c.selected) << "filter \"" << c.filter << "\"";
  }
}

TEST(ScenarioSelection, PlainNamesNarrowWhatTheFilterSelects) {
  const std::string async = "SyncNoop.sync_noop_async_pull_subcommand_is_silent";
  const std::string hook = "SyncNoop.sync_noop_hook_prompt_subcommand_is_silent";
  const std::string post = "SyncNoop.sync_noop_post_commit_does_not_wire_origin";
  struct Case {
    std::string filter;
    std::vector<std::string> names;
    std::vector<std::string> selected;
  };
  // A scenario must pass the filter and also match at least one of the names. "*hook*" with the
  // async test's name therefore gives nothing, as no scenario meets both. Several names widen the
  // choice, and post named before async still comes out after it.
  const Case cases[] = {
      {"*", {"sync_noop_hook_prompt_subcommand_is_silent"}, {hook}},
      {"*", {hook}, {hook}},
      {"*",
       {"sync_noop_post_commit_does_not_wire_origin", "sync_noop_async_pull_subcommand_is_silent"},
       {async, post}},
      {"*", {"*_is_silent"}, {async, hook}},
      {"*hook*", {"sync_noop_hook_prompt_subcommand_is_silent"}, {hook}},
      {"*hook*", {"sync_noop_async_pull_subcommand_is_silent"}, {}},
      {"*", {"nothing"}, {}},
      // A plain name is one pattern: ":" and "-" have no meaning of their own in it.
      {"*",
       {"sync_noop_hook_prompt_subcommand_is_silent:sync_noop_async_pull_subcommand_is_silent"},
       {}},
      {"*", {"-sync_noop_hook_prompt_subcommand_is_silent"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(selected_names(c.filter, c.names), c.selected)
        << "filter \"" << c.filter << "\", " << c.names.size() << " names";
  }
}

TEST(ScenarioSelection, TheEmptySelectionIsReportedWithWhatSelectedIt) {
  const std::string tail = "; none was run (--gtest_list_tests lists them)";
  EXPECT_EQ(no_scenario_matched_message("nothing", {}),
            "no scenario matched the filter \"nothing\"" + tail);
  // Once names are given, a filter of "*" is left out of the message because it rules nothing out;
  // without names it is still reported, as the last check shows.
  EXPECT_EQ(no_scenario_matched_message("*", {"nothing"}),
            "no scenario matched the name \"nothing\"" + tail);
  EXPECT_EQ(no_scenario_matched_message("*", {"a", "b"}),
            "no scenario matched the names \"a\", \"b\"" + tail);
  EXPECT_EQ(no_scenario_matched_message("*hook*", {"a"}),
            "no scenario matched the filter \"*hook*\" and the name \"a\"" + tail);
  EXPECT_EQ(no_scenario_matched_message("*", {}), "no scenario matched the filter \"*\"" + tail);
}

TEST(ScenarioSelection, HelpIsAskedForByHelpAndByUnknownGoogleTestFlags) {
  struct Case {
    std::string argument;
    bool help;
  };
  // The flag may begin with "--", "-" or "/", and "gtest" may be followed by "_" or "-". Without
  // such a beginning "gtest_filter" does not count as a flag, and the "gtest_internal_" flag is
  // unknown yet does not ask for help.
  const Case cases[] = {
      {"--help", true},
      {"--gtest_help", true},
      {"--gtest_no_such_flag", true},
      {"-gtest_no_such_flag", true},
      {"/gtest_no_such_flag", true},
      {"--gtest-no-such-flag", true},
      {"--gtest_internal_no_such_flag", false},
      {"-h", false},
      {"--verbose", false},
      {"help", false},
      {"sync_noop_hook_prompt_subcommand_is_silent", false},
      {"gtest_filter", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asks_for_help(c.argument), c.help) << c.argument;
  }
}

TEST(ScenarioSelection, RegisteredScenariosListThisProgramsTests) {
  const std::vector<ScenarioName> registered = registered_scenarios();
  const ScenarioName self{"ScenarioSelection", "RegisteredScenariosListThisProgramsTests"};
  // Exactly one: this fails both when the running test is missing from the list and when it is
  // listed twice.
  EXPECT_EQ(std::count(registered.begin(), registered.end(), self), 1);
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  // GoogleTest's total includes disabled and filtered-out tests, so the list must hold those too,
  // however this run was narrowed.
  EXPECT_EQ(registered.size(), static_cast<std::size_t>(unit.total_test_count()));
}

}  // namespace
}  // namespace vesk::test
