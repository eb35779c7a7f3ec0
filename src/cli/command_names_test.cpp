// Tests of the edit distance and the nearest-name suggestion behind unknown-command errors.
#include "cli/command_names.h"

#include <gtest/gtest.h>

namespace vesk::cli {
namespace {

// Checks the name matching on fixed word lists and on a small command tree built in the test. The
// suggestion cases run against this list, while the tie, tree and agent id tests bring their own
// data. Each table row prints its input on failure, so a broken case can be told from its
// neighbours.
const std::vector<std::string> TOP_LEVEL = {
    "worktree", "commit", "migrate", "home",   "sync-pull-async", "sync-pull",
    "sync",     "status", "log",     "doctor", "hook-prompt",     "help"};

TEST(CommandNames, EditDistanceCountsOneForEachEditAndForASwap) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  const Case cases[] = {
      {"status", "status", 0}, {"stauts", "status", 1},  {"statu", "status", 1},
      {"sttus", "status", 1},  {"xstatus", "status", 1}, {"", "log", 3},
      {"log", "", 3},          {"doctro", "doctor", 1},  {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    // The reverse order must give the same distance, since an insertion one way is a deletion the
    // other.
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(CommandNames, SuggestsThePlausibleTypoAndNothingForUnrelatedWords) {
  struct Case {
    const char* typed;
    std::optional<std::string> suggestion;
  };
  const Case cases[] = {
      {"stauts", "status"},          {"statsu", "status"},         {"lgo", "log"},
      {"docter", "doctor"},          {"comit", "commit"},          {"snyc", "sync"},
      {"hook-promt", "hook-prompt"}, {"sync-pul", "sync-pull"},    {"x", std::nullopt},
      {"zzzzzz", std::nullopt},      {"frobnicate", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearest_name(c.typed, TOP_LEVEL), c.suggestion) << c.typed;
  }
}

TEST(CommandNames, TiesGoToTheCandidateListedFirst) {
  // Both candidates are one replacement away from "lob", so only their order can decide.
  EXPECT_EQ(nearest_name("lob", {"log", "lot"}), "log");
  EXPECT_EQ(nearest_name("lob", {"lot", "log"}), "lot");
}

TEST(CommandNames, ListsVisibleCommandsAndLongOptionsOfTheTree) {
  CLI::App app{"test", "vesk"};
  app.add_subcommand("status", "shown");
  // An empty group name is what hides a subcommand in CLI11.
  app.add_subcommand("internal", "")->group("");
  CLI::App* sync = app.add_subcommand("sync", "shown");
  sync->add_subcommand("now", "shown");
  bool json = false;
  sync->add_flag("--json", json, "as JSON");

  EXPECT_EQ(visible_command_names(app), (std::vector<std::string>{"status", "sync"}));
  // Only direct children are listed: "now" appears here and not among the names of app.
  EXPECT_EQ(visible_command_names(*sync), (std::vector<std::string>{"now"}));
  // The help flag comes from CLI11 itself; its short form "-h" is left out.
  EXPECT_EQ(long_option_names(*sync), (std::vector<std::string>{"--help", "--json"}));
  EXPECT_EQ(find_visible_command(app, "internal"), nullptr);
  EXPECT_EQ(find_visible_command(app, "sync"), sync);
}

TEST(CommandNames, ANearMissOfAnAgentIdIsACaseOrTypoDifferenceButNotANumberedSeries) {
  const std::vector<std::string> known = {"brisk", "worker1", "deep-thought"};
  struct Case {
    const char* id;
    std::optional<std::string> meant;
  };
  // "worker2" and "worker12" are each one edit from "worker1" but equal it once digits are
  // dropped, so they yield nothing. "brisk_" is also one edit away, yet its extra character is no
  // digit, so it counts as a typo.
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
  // With no known ids there is no nearest name to compare digits with.
  EXPECT_EQ(near_miss_of("Brisk", {}), std::nullopt);
}

}  // namespace
}  // namespace vesk::cli
