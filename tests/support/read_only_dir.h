// A directory that this process cannot write into, for tests of a data home (or a part of
// it) that is read-only.
#pragma once

#include <filesystem>

#include "support/test_support.h"

namespace vesk::test {

// Makes the existing, empty directory `dir` read-only for the object's lifetime: by its mode
// for an ordinary user, and for root (whom modes do not stop) by mounting a read-only tmpfs
// on it. Where neither works (root without mount rights, Windows) made() is false and the
// test is to skip, saying so.
class ReadOnlyDirectory {
 public:
  explicit ReadOnlyDirectory(fs::path dir);
  ~ReadOnlyDirectory();
  ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
  ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

  bool made() const { return made_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  bool made_ = false;
};

}  // namespace vesk::test
