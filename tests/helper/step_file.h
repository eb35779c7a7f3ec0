// The file of steps a renamed copy of vesk_test_child runs: one step or operand a line, with
// line breaks and backslashes in them escaped, so that any text fits on its line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::test {

// The steps file of a copy lies beside it, named as the copy with this extension.
inline std::filesystem::path steps_file_of(std::filesystem::path program) {
  return program.replace_extension(".steps");
}

// "\" as "\\", a line feed as "\n", a carriage return as "\r".
inline std::string encode_step_line(std::string_view text) {
  std::string line;
  for (const char c : text) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
}

inline std::string decode_step_line(std::string_view line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      text += line[i];
      continue;
    }
    const char escaped = line[++i];
    text += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
  }
  return text;
}

}  // namespace vesk::test
