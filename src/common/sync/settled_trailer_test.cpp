#include "common/sync/settled_trailer.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

const std::string ID = "e4534c597dd03fa43374ed0ec24dd1dce28f4cd4";

TEST(SettledTrailer, AFormattedRecordReadsBackWhateverThePathHolds) {
  for (const std::string path : {"notes.md", "a kept b; other in c.xml", "dir/with space.json"}) {
    const SettledRecord record{path, "desk-top", ID};
    const std::string line = format_settled_trailer(record);
    ASSERT_EQ(line.rfind("Settled: ", 0), 0u) << line;
    EXPECT_EQ(parse_settled_value(line.substr(9)), record) << line;
  }
}

TEST(SettledTrailer, ValuesThatAreNotRecordsAreIgnored) {
  for (const char* value : {"", "notes.md", "notes.md kept vm", "notes.md kept vm; other in xyz",
                            " kept vm; other in "
                            "e4534c5",
                            "notes.md kept ; other in e4534c5"}) {
    EXPECT_EQ(parse_settled_value(value), std::nullopt) << value;
  }
}

TEST(SettledTrailer, TheLeftRightLogCountsBothSidesAndReadsIncomingRecordsOldestFirst) {
  const std::string newer = "b.xml kept desk; other in " + ID;
  const std::string older = "a.xml kept desk; other in " + ID;
  const std::string output = ">\x1f" + newer + std::string(1, '\0') + "<\x1f" +
                             std::string(1, '\0') + ">\x1f" + older + "\x1e" + "junk" +
                             std::string(1, '\0') + ">\x1f";
  const auto log = parse_left_right_log(output);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->ahead, 1u);
  EXPECT_EQ(log->behind, 3u);
  ASSERT_EQ(log->incoming_settled.size(), 2u);
  EXPECT_EQ(log->incoming_settled[0].path, "a.xml");
  EXPECT_EQ(log->incoming_settled[1].path, "b.xml");
  EXPECT_EQ(parse_left_right_log("")->behind, 0u);
  EXPECT_EQ(parse_left_right_log("1\t2"), std::nullopt);
}

}  // namespace
}  // namespace vesk
