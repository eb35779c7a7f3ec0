/*
 * Mounts a small tmpfs inside a temporary directory and uses up its space with a single filler
 * file, which can then be shortened or deleted to give space back. Check mounted() before filling:
 * without the mount, the filler would grow on the file system that holds the temporary directory.
 */
#include "support/full_file_system.h"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "platform/unique_fd_posix.h"
#endif

namespace vesk::test {
namespace {

constexpr const char* FILLER = ".filler";

}  // namespace

FullFileSystem::FullFileSystem(const std::string& size) : mount_point_(dir_ / "small") {
  fs::create_directory(mount_point_);
#ifndef _WIN32
  const std::string options = "size=" + size;
  mounted_ = ::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, options.c_str()) == 0;
#else
  (void)size;
#endif
}

FullFileSystem::~FullFileSystem() {
#ifndef _WIN32
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
#endif
}

void FullFileSystem::fill() {
#ifndef _WIN32
  const platform::UniqueFd file(
      ::open((mount_point_ / FILLER).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
  ASSERT_TRUE(file.valid()) << "cannot create the filler";
  const std::string block(4096, 'f');
  while (::write(file.get(), block.data(), block.size()) > 0) {
  }
  // Whatever part of a block is left goes too.
  while (::write(file.get(), block.data(), 1) > 0) {
  }
#endif
}

void FullFileSystem::fill_leaving(std::size_t bytes) {
  fill();
#ifndef _WIN32
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(mount_point_ / FILLER, ec);
  ASSERT_FALSE(ec) << ec.message();
  // With a filler of 262144 bytes and 10000 asked for, 252144 remain; with 4096-byte pages that
  // keeps 62 pages and frees two, 8192 bytes.
  fs::resize_file(mount_point_ / FILLER, size > bytes ? size - bytes : 0, ec);
  ASSERT_FALSE(ec) << ec.message();
#else
  (void)bytes;
#endif
}

void FullFileSystem::make_room() { fs::remove(mount_point_ / FILLER); }

}  // namespace vesk::test
