// Read-only directories for tests: a mode for users, a read-only mount for root.
#include "support/read_only_dir.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace vesk::test {

ReadOnlyDirectory::ReadOnlyDirectory(fs::path dir) : dir_(std::move(dir)) {
#ifndef _WIN32
  if (::geteuid() == 0) {
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    made_ = mounted_;
  } else {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec, ec);
    made_ = !ec;
  }
#endif
}

ReadOnlyDirectory::~ReadOnlyDirectory() {
#ifndef _WIN32
  if (mounted_) {
    ::umount2(dir_.c_str(), MNT_DETACH);
  } else if (made_) {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
  }
#endif
}

}  // namespace vesk::test
