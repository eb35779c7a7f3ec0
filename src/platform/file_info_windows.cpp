// File metadata on Windows from attributes and reparse tags: the standard library's status
// here does not see symbolic links, and a legacy file may be one.
#include "platform/file_info.h"
#include "platform/windows_text.h"

namespace vesk::platform {
namespace {

// 100-nanosecond ticks between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr long long FILETIME_UNIX_EPOCH = 116444736000000000LL;

std::chrono::system_clock::time_point time_of(const FILETIME& time) {
  const long long ticks = (static_cast<long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime) -
                          FILETIME_UNIX_EPOCH;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<long long, std::ratio<1, 10000000>>(ticks)));
}

bool is_link_tag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

}  // namespace

Result<FileInfo, std::error_code> file_info(const std::filesystem::path& path, LinkMode mode) {
  // Backup semantics open directories too; with NoFollow the link itself is opened.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (mode == LinkMode::NoFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  OwnedHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, flags, nullptr));
  if (!file.valid()) return make_error(last_windows_error());

  FileInfo info;
  if (mode == LinkMode::NoFollow) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_tag(tag.ReparseTag)) {
      info.kind = FileKind::Symlink;
      return info;
    }
  }
  BY_HANDLE_FILE_INFORMATION details;
  if (!::GetFileInformationByHandle(file.get(), &details)) {
    // A device or pipe has no file information.
    info.kind = FileKind::Other;
    return info;
  }
  if ((details.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = FileKind::Directory;
  } else if (::GetFileType(file.get()) == FILE_TYPE_DISK) {
    info.kind = FileKind::Regular;
    info.size = static_cast<std::uintmax_t>(details.nFileSizeHigh) << 32 | details.nFileSizeLow;
  }
  info.modified = time_of(details.ftLastWriteTime);
  return info;
}

bool path_exists(const std::filesystem::path& path) {
  return file_info(path, LinkMode::Follow).ok();
}

}  // namespace vesk::platform
