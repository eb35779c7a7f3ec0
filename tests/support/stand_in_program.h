// A stand-in for a system program that runs on every platform: a copy of our own helper,
// vesk_test_child, under the program's name, instead of a shell script.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace vesk::test {

// Puts a copy of vesk_test_child at `place` with the helper's own extension (".exe" on
// Windows, where git looks for a hook by that name too) that runs `steps` whatever it is
// called with. Returns the copy's path.
fs::path install_stand_in(const fs::path& place, const std::vector<std::string>& steps);

// Puts a directory holding a copy of vesk_test_child called `name` (with the helper's own
// extension, ".exe" on Windows) first on PATH, so that it runs in place of the program of
// that name. Whatever it is called with, the copy runs `steps`: the helper's steps and their
// operands, any text each (line breaks too); "log-args FILE" appends the arguments it was
// called with to FILE, one a line.
class StandInProgram {
 public:
  StandInProgram(std::string_view name, const std::vector<std::string>& steps);
  const fs::path& dir() const { return dir_.path(); }
  // The copy itself.
  const fs::path& program() const { return program_; }

 private:
  TempDir dir_;
  fs::path program_;
  std::optional<ScopedEnv> path_;
};

}  // namespace vesk::test
