// File metadata on POSIX through std::filesystem, whose lstat-based status sees links.
#include "platform/file_info.h"

namespace vesk::platform {
namespace fs = std::filesystem;

// One status call, chosen by the link mode, gives the kind, and the kind decides what else is
// asked: the size for regular files only, the time for everything but links. If the status call
// fails, its error is returned; a later failure just leaves that field at its default.
Result<FileInfo, std::error_code> file_info(const fs::path& path, LinkMode mode) {
  std::error_code ec;
  const fs::file_status status =
      mode == LinkMode::Follow ? fs::status(path, ec) : fs::symlink_status(path, ec);
  if (ec) return make_error(ec);
  // A missing path can show up as a status type, so it becomes an error here even when `ec` stayed
  // clear.
  if (status.type() == fs::file_type::not_found) {
    return make_error(std::make_error_code(std::errc::no_such_file_or_directory));
  }

  FileInfo info;
  switch (status.type()) {
    case fs::file_type::regular:
      info.kind = FileKind::Regular;
      break;
    case fs::file_type::directory:
      info.kind = FileKind::Directory;
      break;
    case fs::file_type::symlink:
      info.kind = FileKind::Symlink;
      break;
    default:
      info.kind = FileKind::Other;
  }
  if (info.kind == FileKind::Regular) {
    const auto size = fs::file_size(path, ec);
    if (!ec) info.size = size;
  }
  // last_write_time follows links; a link's own time is not needed anywhere.
  if (info.kind != FileKind::Symlink) {
    const auto modified = fs::last_write_time(path, ec);
    if (!ec) info.modified = std::chrono::file_clock::to_sys(modified);
  }
  return info;
}

bool path_exists(const fs::path& path) { return file_info(path, LinkMode::Follow).ok(); }

}  // namespace vesk::platform
