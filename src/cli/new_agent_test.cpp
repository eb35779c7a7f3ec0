// Which new ids are questioned as near misses of known agents.
#include "cli/new_agent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vesk::cli {
namespace {

TEST(NewAgent, ANearMissIsACaseOrTypoDifferenceButNotANumberedSeries) {
  const std::vector<std::string> known = {"brisk", "worker1", "deep-thought"};
  struct Case {
    const char* id;
    // The known id that the question should name, or nullopt where the new id passes unquestioned.
    std::optional<std::string> meant;
  };
  // "brsik" swaps two letters of "brisk" and is questioned; "worker2" is just as close to
  // "worker1" but differs in its number, so it passes. "brisk" itself is known exactly, which is
  // no near miss.
  const Case cases[] = {
      {"Brisk", "brisk"},
      {"BRISK", "brisk"},
      {"brsik", "brisk"},
      {"brisk_", "brisk"},
      {"deep-thougt", "deep-thought"},
      {"brisk", std::nullopt},
      {"worker2", std::nullopt},
      {"worker12", std::nullopt},
      {"calm", std::nullopt},
      {"x", std::nullopt},
      {"deep", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(near_miss_of(c.id, known), c.meant) << c.id;
  EXPECT_EQ(near_miss_of("Brisk", {}), std::nullopt);
}

}  // namespace
}  // namespace vesk::cli
