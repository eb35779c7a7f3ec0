// The last guard before the terminal: every line the tool writes to stdout or stderr passes
// shown_text, so a credential in a URL never shows and text from git or a remote (a server
// hook's message, a commit subject) cannot move the cursor, retitle the window or fake output.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string_view>

namespace vesk::cli {

// While alive, `stream`'s output goes through shown_text line by line (a line is sent on its
// line feed or on a flush). Restores the stream's own buffer, after sending what is left,
// when destroyed.
class ShownOutput {
 public:
  explicit ShownOutput(std::ostream& stream);
  ~ShownOutput();
  ShownOutput(const ShownOutput&) = delete;
  ShownOutput& operator=(const ShownOutput&) = delete;

  // Sends what `stream` holds through its guard, then writes `sequence`, an escape sequence
  // of the tool's own (a colour), as it is: the guard would show it as text. On a stream
  // without a guard it is written plainly.
  static void write_own_sequence(std::ostream& stream, std::string_view sequence);

 private:
  class Filter;
  std::ostream& stream_;
  std::unique_ptr<Filter> filter_;
  std::streambuf* original_;
};

}  // namespace vesk::cli
