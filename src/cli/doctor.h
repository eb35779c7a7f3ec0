// The checks of `vesk doctor`: each looks at one thing the tool depends on and says whether
// it is fine, and what to do when it is not. They read and probe; they repair nothing.
#pragma once

#include <string>
#include <vector>

namespace vesk::cli {

enum class CheckLevel { Ok, Warning, Error };

struct CheckResult {
  CheckLevel level = CheckLevel::Ok;
  std::string name;    // what was checked: "git", "settings", "origin", ...
  std::string detail;  // what was found
  std::string hint;    // what to do; empty when ok
};

// Runs every check in a fixed order. Never throws: a data home that cannot be set up is an
// error result like any other.
std::vector<CheckResult> run_doctor_checks();

// "ok       git: git version 2.43.0" / "error    remote: ...; hint: ..." (no line feed).
std::string format_check(const CheckResult& check);

}  // namespace vesk::cli
