/*
 * Runs text and colours through a guarded string stream and checks what reaches the far side:
 * outside escape sequences must be gone, while sequences sent by write_coloured arrive intact. The
 * guard is closed before the result is read, since destroying it sends whatever is still held.
 */
#include "cli/shown_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/colour.h"

namespace vesk::cli {
namespace {

TEST(ShownOutput, OutsideTextIsEscapedWhileTheToolsOwnColourPassesAsItIs) {
  std::ostringstream terminal;
  {
    const ShownOutput guard(terminal);
    terminal << "remote says \x1b]0;owned\x07 hi\n";
    write_coloured(terminal, "error", Colour::Red, true);
    terminal << "    from the remote: \x1b[2J\n";
    write_coloured(terminal, "evil\x1b[8m", Colour::Green, true);
    terminal << "\n";
    write_coloured(terminal, "plain", Colour::Yellow, false);
    terminal << "\n";
  }
  const std::string shown = terminal.str();
  EXPECT_EQ(shown.find("\x1b]"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\x1b[8m"), std::string::npos) << shown;
  // The reset code and the next text touch, which shows that output from the two paths keeps its
  // order.
  EXPECT_NE(shown.find("\x1b[31merror\x1b[0m    from the remote: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\x1b[32mevil"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\nplain\n"), std::string::npos) << shown;
}

TEST(ShownOutput, ColourOnAStreamWithoutAGuardIsWrittenPlainly) {
  std::ostringstream out;
  write_coloured(out, "ok", Colour::Green, true);
  EXPECT_EQ(out.str(), "\x1b[32mok\x1b[0m");
}

}  // namespace
}  // namespace vesk::cli
