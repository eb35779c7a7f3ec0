// A fixture built once and given back, byte for byte and at the same paths, to every case
// that needs it: a healthy data home with its remote costs dozens of git starts to build, a
// copy of its tree a few hundred file operations to put back.
#pragma once

#include <filesystem>

#include "support/test_support.h"

namespace vesk::test {

// The contents of `dir` as they are when the snapshot is taken. restore() puts them back in
// `dir` itself, so the absolute paths recorded inside (git's worktree links, a remote's URL in
// the settings and in git's configuration) still name what they named; permission bits and
// links come back as they were. Nothing may run in `dir` while it is restored.
class TreeSnapshot {
 public:
  explicit TreeSnapshot(std::filesystem::path dir);

  // Removes everything `dir` holds now and copies the snapshot back; a test failure, and
  // false, when that cannot be done.
  bool restore() const;

 private:
  std::filesystem::path dir_;
  TempDir copy_;
};

}  // namespace vesk::test
