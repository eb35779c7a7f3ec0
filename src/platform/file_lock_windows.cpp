// FileLock on Windows: LockFileEx on a handle that children do not inherit. The lock
// belongs to the handle, so two FileLock objects in one process exclude each other.
#include "platform/file_lock.h"
#include "platform/windows_text.h"

namespace vesk::platform {

namespace {

// The whole file, locked exclusively or shared without waiting; false when another holder
// has it, with GetLastError() telling which.
bool lock_whole_file(HANDLE file, LockKind kind) {
  OVERLAPPED whole_file{};
  const DWORD flags =
      (kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY;
  return ::LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole_file) != 0;
}

bool held_by_another(DWORD error) {
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
}

}  // namespace

Result<std::optional<FileLock>, std::error_code> FileLock::try_acquire(
    const std::filesystem::path& path, LockKind kind) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);

  OwnedHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return make_error(last_windows_error());

  if (!lock_whole_file(file.get(), kind)) {
    const DWORD error = ::GetLastError();
    if (held_by_another(error)) return std::optional<FileLock>();
    return make_error(windows_error(error));
  }
  return std::optional<FileLock>(FileLock(reinterpret_cast<long long>(file.release())));
}

Result<void, std::error_code> FileLock::share() {
  if (handle_ == -1) return make_error(std::make_error_code(std::errc::bad_file_descriptor));
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  ::UnlockFile(file, 0, 0, MAXDWORD, MAXDWORD);
  if (lock_whole_file(file, LockKind::Shared)) return {};
  const DWORD error = ::GetLastError();
  release();
  if (held_by_another(error)) {
    return make_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  return make_error(windows_error(error));
}

// A lock taken with LockFileEx belongs to this process: a child could not keep it held.
void FileLock::pass_to_children(bool) {}

void FileLock::release() {
  // Closing the handle releases its lock.
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace vesk::platform
