// Scenario selection for the scenario programs' own main().
#include "common/scenario_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "platform/console.h"

namespace vesk::test {
namespace {

// Calls `each` with every piece of `text` between separators, empty pieces included.
template <typename Each>
bool any_piece(std::string_view text, char separator, Each each) {
  while (true) {
    const std::size_t end = text.find(separator);
    if (each(text.substr(0, end))) return true;
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + 1);
  }
}

bool any_pattern_selects(std::string_view patterns, const ScenarioName& scenario) {
  return any_piece(patterns, ':',
                   [&](std::string_view pattern) { return pattern_selects(pattern, scenario); });
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

bool name_pattern_matches(std::string_view pattern, std::string_view text) {
  // Backtracking to the last "*" only: each "*" is tried with ever longer runs, and a later
  // "*" can take over everything an earlier one would have matched, so the work stays linear.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool pattern_selects(std::string_view pattern, const ScenarioName& scenario) {
  if (name_pattern_matches(pattern, scenario.full_name())) return true;
  return pattern.find('.') == std::string_view::npos &&
         name_pattern_matches(pattern, scenario.name);
}

bool filter_selects(std::string_view filter, const ScenarioName& scenario) {
  // As GoogleTest splits it: everything after the first "-" excludes, "-" inside it included.
  const std::size_t dash = filter.find('-');
  if (dash == std::string_view::npos) return any_pattern_selects(filter, scenario);
  const std::string_view positive = filter.substr(0, dash);
  const bool included = positive.empty() || any_pattern_selects(positive, scenario);
  return included && !any_pattern_selects(filter.substr(dash + 1), scenario);
}

std::vector<ScenarioName> select_scenarios(const std::vector<ScenarioName>& scenarios,
                                           std::string_view filter,
                                           const std::vector<std::string>& names) {
  std::vector<ScenarioName> selected;
  for (const ScenarioName& scenario : scenarios) {
    if (!filter_selects(filter, scenario)) continue;
    const bool named =
        names.empty() || std::any_of(names.begin(), names.end(), [&](const std::string& name) {
          return pattern_selects(name, scenario);
        });
    if (named) selected.push_back(scenario);
  }
  return selected;
}

std::string no_scenario_matched_message(std::string_view filter,
                                        const std::vector<std::string>& names) {
  std::string what;
  if (filter != "*" || names.empty()) what = "the filter " + in_quotes(filter);
  if (!names.empty()) {
    if (!what.empty()) what += " and ";
    what += names.size() == 1 ? "the name " : "the names ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) what += ", ";
      what += in_quotes(names[i]);
    }
  }
  return "no scenario matched " + what + "; none was run (--gtest_list_tests lists them)";
}

bool asks_for_help(std::string_view argument) {
  if (argument == "--help") return true;
  // GoogleTest's flag prefixes; its internal flags it never takes as a request for help.
  for (std::string_view lead : {"--", "-", "/"}) {
    if (!argument.starts_with(lead)) continue;
    const std::string_view flag = argument.substr(lead.size());
    if (flag.starts_with("gtest_internal_")) return false;
    return flag.starts_with("gtest_") || flag.starts_with("gtest-");
  }
  return false;
}

std::vector<ScenarioName> registered_scenarios() {
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  std::vector<ScenarioName> scenarios;
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(j);
      scenarios.push_back({info.test_suite_name(), info.name()});
    }
  }
  return scenarios;
}

int run_selected_scenarios(int argc, char** argv) {
  // Binary standard streams, so that the report's lines end in "\n" on every system.
  (void)platform::prepare_console(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const std::vector<std::string> names(argv + 1, argv + argc);
  // GoogleTest has printed its help text, and runs nothing.
  if (std::any_of(names.begin(), names.end(), asks_for_help)) return RUN_ALL_TESTS();

  const std::string filter = GTEST_FLAG_GET(filter);
  const bool everything = filter == "*" && names.empty();
  const std::vector<ScenarioName> selected =
      select_scenarios(registered_scenarios(), filter, names);
  if (selected.empty()) {
    std::fprintf(stderr, "%s\n", no_scenario_matched_message(filter, names).c_str());
    return 1;
  }
  if (everything) return RUN_ALL_TESTS();
  // Named one by one, so that GoogleTest runs exactly the selection and its own report
  // names what ran; no test name holds a character its filter treats specially.
  std::string exact_filter;
  for (const ScenarioName& scenario : selected) {
    if (!exact_filter.empty()) exact_filter += ':';
    exact_filter += scenario.full_name();
  }
  GTEST_FLAG_SET(filter, exact_filter);
  return RUN_ALL_TESTS();
}

}  // namespace vesk::test
