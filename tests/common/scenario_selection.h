// Choosing the scenarios a run of a GoogleTest program takes. GoogleTest's own name filter
// (--gtest_filter or GTEST_FILTER) keeps its syntax and is widened so that a scenario's
// bare name, as written in its TEST(...), selects it; names given as plain arguments narrow
// the run further. A selection that names no scenario fails the run instead of passing
// with none run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

struct ScenarioName {
  std::string suite;
  std::string name;

  // "suite.name", the name GoogleTest's filter is matched against.
  std::string full_name() const { return suite + "." + name; }
  bool operator==(const ScenarioName&) const = default;
};

// True when `pattern` matches the whole of `text`: "*" stands for any run of characters
// (also none) and "?" for any one character; every other character stands for itself.
bool name_pattern_matches(std::string_view pattern, std::string_view text);

// True when one pattern selects `scenario`: it matches the full name, or, having no ".",
// the bare name.
bool pattern_selects(std::string_view pattern, const ScenarioName& scenario);

// True when `filter`, in GoogleTest's syntax, selects `scenario`: patterns separated by
// ":", then optionally "-" and patterns that exclude; an empty list before "-" means "*".
// Each pattern is matched as pattern_selects does.
bool filter_selects(std::string_view filter, const ScenarioName& scenario);

// The scenarios, in the given order, that `filter` selects and that, when `names` is not
// empty, one of the patterns in `names` selects.
std::vector<ScenarioName> select_scenarios(const std::vector<ScenarioName>& scenarios,
                                           std::string_view filter,
                                           const std::vector<std::string>& names);

// The line that reports a selection of no scenario, without the line end.
std::string no_scenario_matched_message(std::string_view filter,
                                        const std::vector<std::string>& names);

// True for an argument that GoogleTest leaves on the command line but takes as a request
// for its help text: "--help", and any flag of its own that it does not know.
bool asks_for_help(std::string_view argument);

// Every test registered with GoogleTest in this process, in registration order.
std::vector<ScenarioName> registered_scenarios();

// The whole run of a scenario program, for its main(): GoogleTest takes its options from
// the command line, every other argument is a scenario name or pattern, and the selected
// scenarios run with every GoogleTest option in force. Returns the exit status. When no
// scenario is selected, writes one line saying so to standard error and returns 1 without
// running anything.
int run_selected_scenarios(int argc, char** argv);

}  // namespace vesk::test
