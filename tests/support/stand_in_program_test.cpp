// Tests of the stand-in programs that take the place of system programs on PATH.
#include "support/stand_in_program.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/process.h"

namespace vesk::test {
namespace {

TEST(StandInProgram, RunsItsStoredStepsWhateverItIsCalledWithAndLogsTheCall) {
  TempDir logs;
  const fs::path log = logs / "calls";
  // Operands hold line breaks, backslashes and nothing at all; the exit code shows that
  // every step after them was still read in its place.
  const std::string text = "line one\nback\\slash \\n\r\n";
  const StandInProgram tool("vesk-stand-in",
                            {"out", text, "out", "", "log-args", log.string(), "exit", "3"});
  EXPECT_EQ(tool.program().parent_path(), tool.dir());
  platform::ProcessCommand command;
  command.program = "vesk-stand-in";
  command.args = {"out", "ignored", "two words"};
  const auto run = platform::run_process(command);
  ASSERT_TRUE(run.ok()) << run.error().describe();
  EXPECT_EQ(run.value().out, text);
  EXPECT_EQ(run.value().status.code, std::optional<int>(3));
  EXPECT_EQ(read_file(log), "out\nignored\ntwo words\n");
}

}  // namespace
}  // namespace vesk::test
