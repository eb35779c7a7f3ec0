// Tests for measuring a payload and the time limit it earns.
#include "common/tracked/payload_size.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

TEST(PayloadTimeLimit, SmallPayloadsKeepTheBaseAndLargeOnesGrowWithBytesAndFiles) {
  struct Case {
    PayloadSize size;
    std::chrono::nanoseconds at_least;
    std::chrono::nanoseconds below;
  };
  const Case cases[] = {
      {{0, 0}, 500ms, 501ms},
      {{2000, 1}, 500ms, 512ms},                     // a note
      {{27ull * 1024 * 1024, 1}, 7200ms, 7300ms},    // a 27 MB log
      {{10000ull * 20, 10000}, 100500ms, 100600ms},  // ten thousand small files
      {{~0ull, ~0ull}, 86400s, 86401s},              // capped
  };
  for (const Case& c : cases) {
    const auto limit = payload_time_limit(500ms, c.size);
    EXPECT_GE(limit, c.at_least) << c.size.bytes << " bytes, " << c.size.files << " files";
    EXPECT_LT(limit, c.below) << c.size.bytes << " bytes, " << c.size.files << " files";
  }
}

TEST(PayloadTimeLimit, LimitTextReadsAsMillisecondsOrSeconds) {
  EXPECT_EQ(limit_text(500ms), "500 ms");
  EXPECT_EQ(limit_text(7250ms), "7.2 s");
  EXPECT_EQ(limit_text(30s), "30 s");
}

TEST(MeasurePayload, CountsNamedFilesAndDirectoriesLiterallyAndSkipsGitAndMissingNames) {
  const test::TempDir dir;
  std::filesystem::create_directories(dir / "sub" / "deeper");
  std::filesystem::create_directories(dir / "sub" / ".git");
  test::write_file(dir / "a.md", "12345");
  test::write_file(dir / "sub" / "b.txt", "1234567");
  test::write_file(dir / "sub" / "deeper" / "c.txt", "1");
  test::write_file(dir / "sub" / ".git" / "ignored", "0123456789");

#ifdef _WIN32
  // No Windows name holds '*': the name is a missing file, never a pattern for a.md.
  EXPECT_EQ(measure_payload(dir.path(), {"*.md"}), (PayloadSize{0, 0}));
#else
  test::write_file(dir / "*.md", "123");
  EXPECT_EQ(measure_payload(dir.path(), {"*.md"}), (PayloadSize{3, 1}));
#endif
  EXPECT_EQ(measure_payload(dir.path(), {"a.md", "sub", "missing"}), (PayloadSize{13, 3}));
  EXPECT_EQ(measure_payload(dir.path(), {}), (PayloadSize{0, 0}));
}

}  // namespace
}  // namespace vesk
