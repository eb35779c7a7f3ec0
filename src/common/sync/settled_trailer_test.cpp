/*
 * Tests the Settled trailer without running git. Records must survive a round trip through
 * formatting and parsing, and text that is not a record must give nullopt. For the log half, the
 * entry helper builds one NUL-terminated commit at a time; the tests join these newest first, as
 * git lists them, and check the counts, sides, records and apart flag that come back.
 */
#include "common/sync/settled_trailer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

const std::string ID = "e4534c597dd03fa43374ed0ec24dd1dce28f4cd4";

TEST(SettledTrailer, AFormattedRecordReadsBackWhateverThePathHolds) {
  // The second path holds both separating phrases. It still reads back because the parser searches
  // from the right, so the last " kept " and the last "; other in " are the ones that split the
  // line.
  for (const std::string path : {"notes.md", "a kept b; other in c.xml", "dir/with space.json"}) {
    const SettledRecord record{path, "desk-top", ID};
    const std::string line = format_settled_trailer(record);
    ASSERT_EQ(line.rfind("Settled: ", 0), 0u) << line;
    // The parser takes the value alone, so the nine characters of "Settled: " are cut off first.
    EXPECT_EQ(parse_settled_value(line.substr(9)), record) << line;
  }
}

TEST(SettledTrailer, ValuesThatAreNotRecordsAreIgnored) {
  // The fifth value loses its leading blank to trimming, so " kept " is no longer found in it; the
  // sixth has both phrases but an empty machine between them.
  const char* const values[] = {
      "",
      "notes.md",
      "notes.md kept vm",
      "notes.md kept vm; other in xyz",
      " kept vm; other in e4534c5",
      "notes.md kept ; other in e4534c5",
  };
  for (const char* value : values) {
    EXPECT_EQ(parse_settled_value(value), std::nullopt) << value;
  }
}

// One commit of the log, named by the parents' names with "c" before (commit "cp1" for
// parents "p1") unless `id` is given.
std::string entry(char side, const std::string& parents, const std::string& trailers = "",
                  const std::string& id = "") {
  // The closing NUL is built by count, since a "\0" literal would append nothing.
  return std::string(1, side) + "\x1f" + (id.empty() ? "c" + parents : id) + "\x1f" + parents +
         "\x1f" + trailers + std::string(1, '\0');
}

TEST(SettledTrailer, TheLeftRightLogCountsBothSidesAndReadsIncomingRecordsOldestFirst) {
  const std::string newer = "b.xml kept desk; other in " + ID;
  const std::string older = "a.xml kept desk; other in " + ID;
  const std::string output = entry('>', "p1", newer) + entry('<', "p2") +
                             entry('>', "p3", older + "\x1e" + "junk") + entry('>', "p4") +
                             entry('-', "p5");
  const auto log = parse_left_right_log(output);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->ahead, 1u);
  EXPECT_EQ(log->behind, 3u);
  // The boundary commit has a parent, p5, so the shared history goes beyond a root.
  EXPECT_FALSE(log->apart);
  ASSERT_EQ(log->incoming_settled.size(), 2u);
  EXPECT_EQ(log->incoming_settled[0].path, "a.xml");
  EXPECT_EQ(log->incoming_settled[1].path, "b.xml");
  EXPECT_EQ(log->local, (std::vector<LoggedCommit>{{"cp2", {"p2"}}}));
  EXPECT_EQ(log->local_held_upstream, 0u);
  // Empty output is a valid log with no commits, not a failure.
  EXPECT_EQ(parse_left_right_log("")->behind, 0u);
  EXPECT_EQ(parse_left_right_log("1\t2"), std::nullopt);
  EXPECT_EQ(parse_left_right_log(entry('<', "p1 p2", "", "m") + entry('-', "", "", "p1"))->local,
            (std::vector<LoggedCommit>{{"m", {"p1", "p2"}}}));
}

TEST(SettledTrailer, ACommitMarkedTheSameOnBothSidesIsPlacedByWhatTheLocalTipReaches) {
  const std::string record = "a.xml kept desk; other in " + ID;
  // local: l2 -> l1 (held upstream) -> base; upstream: u2 -> u1 (the same change) -> base
  const std::string output = entry('<', "l1", "", "l2") + entry('>', "u1", "", "u2") +
                             entry('=', "base", "", "l1") + entry('=', "base", record, "u1") +
                             entry('-', "", "", "base");
  // The walk goes from l2 to l1 and stops at the boundary. It never meets u1, which therefore
  // counts as incoming and has its record read.
  const auto log = parse_left_right_log(output, "l2");
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->ahead, 2u);
  EXPECT_EQ(log->behind, 2u);
  EXPECT_EQ(log->local_held_upstream, 1u);
  EXPECT_EQ(log->local, (std::vector<LoggedCommit>{{"l2", {"l1"}}, {"l1", {"base"}}}));
  ASSERT_EQ(log->incoming_settled.size(), 1u);
  EXPECT_EQ(log->incoming_settled[0].path, "a.xml");
  // Without the local tip, or with one that is not the local side's, the "=" cannot be placed.
  EXPECT_EQ(parse_left_right_log(output), std::nullopt);
  EXPECT_EQ(parse_left_right_log(output, "u2"), std::nullopt);
}

TEST(SettledTrailer, TwoSidesThatMeetOnlyAtARootOrNowhereAreApart) {
  struct Case {
    std::string output;
    bool apart;
  };
  for (const Case& c : std::vector<Case>{
           {entry('<', "b") + entry('>', "b") + entry('-', ""), true},    // at the seed's root
           {entry('<', "") + entry('>', ""), true},                       // nothing shared
           {entry('<', "b") + entry('>', "b") + entry('-', "r"), false},  // a shared commit
           {entry('>', "b") + entry('-', ""), false},                     // nothing of its own
           {entry('<', "b") + entry('-', ""), false},                     // nothing to bring
       }) {
    EXPECT_EQ(parse_left_right_log(c.output)->apart, c.apart);
  }
}

}  // namespace
}  // namespace vesk
