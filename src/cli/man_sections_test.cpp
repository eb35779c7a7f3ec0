// The man page as the build makes it: the tool's own description once, every command, the
// guides and the examples each in their place, and the environment the tool reads.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/test_support.h"

namespace vesk::test {
namespace {

// The ".SH" headings of a roff page, in order, without their quotes.
std::vector<std::string> headings(const std::string& page) {
  std::vector<std::string> found;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH ", 0) != 0) continue;
    std::string heading = line.substr(4);
    if (heading.size() > 1 && heading.front() == '"')
      heading = heading.substr(1, heading.size() - 2);
    found.push_back(heading);
  }
  return found;
}

// The text of one section, up to the next heading.
std::string section(const std::string& page, const std::string& heading) {
  // help2man quotes a heading of several words.
  const std::size_t start = heading.find(' ') == std::string::npos
                                ? page.find(".SH " + heading + "\n")
                                : page.find(".SH \"" + heading + "\"\n");
  if (start == std::string::npos) return {};
  const std::size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(ManPage, HasEachSectionOnceInItsPlace) {
  if (*man_page_path() == '\0') GTEST_SKIP() << "this build makes no man page (VESK_MAN is off)";
  const std::string page = read_file(man_page_path());
  EXPECT_EQ(headings(page),
            (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS",
                                      "WIRING A HOST", "HOW SYNC SETTLES CONFLICTS", "ENVIRONMENT",
                                      "FILES", "EXAMPLES", "SEE ALSO"}));
  // The description is the page's own, without the one-line summary of `vesk --help`
  // repeated under it.
  EXPECT_EQ(section(page, "DESCRIPTION").find("vesk: versioned"), std::string::npos) << page;
  // Each example is an item of its own, none run together with the --help footer's.
  const std::string examples = section(page, "EXAMPLES");
  EXPECT_EQ(examples.find(".IP"), std::string::npos) << examples;
  EXPECT_NE(examples.find(".TP\n.B vesk commit\nvesk commit \\-\\-agent brisk"), std::string::npos)
      << examples;
  // The guide's example stays as it is written.
  const std::string host = section(page, "WIRING A HOST");
  EXPECT_NE(host.find(".nf\n#!/bin/sh\n"), std::string::npos) << host;
  EXPECT_NE(host.find("LIVE_AGENT_IDS.json"), std::string::npos) << host;
  for (const char* variable :
       {"ZEM_HOME", "XDG_DATA_HOME", "NO_COLOR", "VESK_TIME_LIMIT_FACTOR", "GIT_TERMINAL_PROMPT"}) {
    EXPECT_NE(section(page, "ENVIRONMENT").find(".B " + std::string(variable)), std::string::npos)
        << variable;
  }
}

}  // namespace
}  // namespace vesk::test
