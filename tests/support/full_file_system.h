// A file system with no room left, for tests of what a write that runs out of space leaves
// behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace vesk::test {

// A small tmpfs mounted on a temporary directory for the object's lifetime. Mounting needs
// root on Linux; where it cannot be had (or on Windows) mounted() is false and the test is
// to skip, saying so.
class FullFileSystem {
 public:
  // `size` as tmpfs takes it ("256k", "4m").
  explicit FullFileSystem(const std::string& size = "256k");
  ~FullFileSystem();
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const fs::path& path() const { return mount_point_; }
  // Takes every block that is left, so the next write of any data fails with "no space".
  void fill();
  // As fill, then gives back about `bytes` (whole blocks): room for small writes only.
  void fill_leaving(std::size_t bytes);
  // Gives the blocks back.
  void make_room();

 private:
  TempDir dir_;
  fs::path mount_point_;
  bool mounted_ = false;
};

}  // namespace vesk::test
