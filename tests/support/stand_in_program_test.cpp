// Tests of the stand-in programs that take the place of system programs on PATH.
#include "support/stand_in_program.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "vesk/path_text.h"

namespace vesk::test {
namespace {

// The stored steps write the text, then nothing, log the call and exit with 3. The call's own
// first argument is "out", a step name, so the test also shows that arguments are not taken for
// steps.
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
  // One line an argument: "two words" stays whole.
  EXPECT_EQ(read_file(log), "out\nignored\ntwo words\n");
}

TEST(StandInProgram, BlocksRunOnlyWhenTheCallMatchesAndRunHandsTheCallOn) {
  TempDir logs;
  const fs::path calls = logs / "calls";
  const fs::path once = logs / "once";
  const fs::path target_log = logs / "target";
  // The program the stand-in hands calls on to: it logs them and fails with 7.
  const StandInProgram target("vesk-target",
                              {"log-args", path_text_lossy(target_log), "exit", "7"});
  const StandInProgram tool("vesk-stand-in", {"log-call",    path_text_lossy(calls),  //
                                              "if-call-has", " commit ",
                                              "if-missing",  path_text_lossy(once),  //
                                              "touch",       path_text_lossy(once),
                                              "err",         "first commit\n",
                                              "exit",        "3",       //
                                              "end-if",      "end-if",  //
                                              "if-last-arg", "remote",
                                              "out",         "listing\n",
                                              "exit",        "0",
                                              "end-if",  //
                                              "run",         path_text_lossy(target.program())});
  // A run that fails to start is reported here and yields an empty result, so the checks after it
  // still run.
  const auto call = [](std::vector<std::string> args) {
    platform::ProcessCommand command;
    command.program = "vesk-stand-in";
    command.args = std::move(args);
    const auto run = platform::run_process(command);
    EXPECT_TRUE(run.ok()) << run.error().describe();
    return run.ok() ? run.value() : platform::ProcessResult{};
  };

  // The call contains " commit " and the file once is missing, so the inner block creates that
  // file, writes the error text and exits with 3.
  const auto first = call({"-C", "d", "commit", "-m", "x"});
  EXPECT_EQ(first.status.code, std::optional<int>(3));
  EXPECT_EQ(first.err, "first commit\n");
  // The same call again: once now exists, the inner block is skipped, and the call goes on to the
  // target.
  const auto second = call({"-C", "d", "commit", "-m", "x"});
  EXPECT_EQ(second.status.code, std::optional<int>(7)) << "a block runs once its test holds";
  // The last argument is "remote", so this call exits with 0 before "run" and never reaches the
  // target.
  const auto listing = call({"-C", "d", "remote"});
  EXPECT_EQ(listing.out, "listing\n");
  EXPECT_EQ(listing.status.code, std::optional<int>(0));
  // Neither block matches: "recommit" has no space before "commit", and "remote" is not the last
  // argument.
  EXPECT_EQ(call({"recommit", "remote", "add"}).status.code, std::optional<int>(7));

  EXPECT_EQ(read_file(calls),
            "-C d commit -m x\n-C d commit -m x\n-C d remote\nrecommit remote add\n");
  // Only the second and fourth calls were handed on, with their arguments unchanged.
  EXPECT_EQ(read_file(target_log), "-C\nd\ncommit\n-m\nx\nrecommit\nremote\nadd\n");
}

}  // namespace
}  // namespace vesk::test
