// FileLock on Windows: LockFileEx on a handle that children do not inherit. The lock
// belongs to the handle, so two FileLock objects in one process exclude each other.
#include "platform/file_lock.h"
#include "platform/windows_text.h"

namespace vesk::platform {

Result<std::optional<FileLock>, std::error_code> FileLock::try_acquire(
    const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);

  OwnedHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return make_error(last_windows_error());

  OVERLAPPED whole_file{};
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole_file)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return std::optional<FileLock>();
    }
    return make_error(windows_error(error));
  }
  return std::optional<FileLock>(FileLock(reinterpret_cast<long long>(file.release())));
}

void FileLock::release() {
  // Closing the handle releases its lock.
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace vesk::platform
