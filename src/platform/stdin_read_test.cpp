// Tests of the bounded standard-input reader, with descriptor 0 swapped for a pipe.
#include "platform/stdin_read.h"

#include <gtest/gtest.h>

#include <string>

#include "support/piped_stdin.h"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

using test::PipedStdin;

TEST(StdinRead, ReadsAnInputThatEndsCompletely) {
  PipedStdin input;
  input.write("{\"a\":1}");
  // Ending the input lets the reader return through its end-of-input path; otherwise it would wait
  // out the 10 seconds and report a timeout.
  input.close_input();
  const auto read = read_stdin_bounded(1024, 10s);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().bytes, "{\"a\":1}");
  EXPECT_FALSE(read.value().truncated);
  EXPECT_FALSE(read.value().timed_out);
}

TEST(StdinRead, GivesUpOnAnInputThatNeverEndsAndKeepsWhatArrived) {
  PipedStdin input;
  input.write("{\"partial\":");
  // The input is still open here, so after the first bytes only the deadline can end the call, and
  // the test takes about 200 ms.
  const auto read = read_stdin_bounded(1024, 200ms);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().bytes, "{\"partial\":");
  EXPECT_TRUE(read.value().timed_out);
  EXPECT_FALSE(read.value().truncated);
}

TEST(StdinRead, StopsAtTheLimitAndLeavesTheRestUnread) {
  PipedStdin input;
  input.write(std::string(100, 'x'));
  // The first read asks for min(65536, 64) = 64 bytes, which meets the limit and ends the loop
  // before another poll, though the input is still open.
  const auto read = read_stdin_bounded(64, 10s);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().bytes, std::string(64, 'x'));
  EXPECT_TRUE(read.value().truncated);
  EXPECT_FALSE(read.value().timed_out);
}

}  // namespace
}  // namespace vesk::platform
