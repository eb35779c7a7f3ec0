// Windows whole-file reads and flushed writes through Win32 handles. Every handle here
// shares delete access, so a file being read can still be replaced by a rename.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/file_io.h"
#include "platform/windows_text.h"

namespace vesk::platform {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OwnedHandle open_file(const std::filesystem::path& path, DWORD access, DWORD disposition,
                      DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return OwnedHandle(
      ::CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, disposition, flags, nullptr));
}

bool names_a_directory(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Result<std::string, std::error_code> read_file_head(const std::filesystem::path& path,
                                                    std::size_t limit) {
  // Backup semantics let a directory open too, so that it is reported as one.
  OwnedHandle file = open_file(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file.valid()) return make_error(last_windows_error());
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    // Pipes, consoles and devices have no file information.
    return make_error(std::make_error_code(std::errc::not_supported));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return make_error(std::make_error_code(std::errc::is_a_directory));
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return make_error(std::make_error_code(std::errc::not_supported));
  }

  std::string contents;
  char buffer[64 * 1024];
  while (contents.size() < limit) {
    const DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer, limit - contents.size()));
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, wanted, &got, nullptr)) {
      return make_error(last_windows_error());
    }
    if (got == 0) break;
    contents.append(buffer, got);
  }
  return contents;
}

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  return read_file_head(path, std::numeric_limits<std::size_t>::max());
}

Result<std::filesystem::perms, std::error_code> file_permissions(
    const std::filesystem::path& path) {
  // Windows keeps no mode bits; the read-only attribute is all there is, which the
  // standard library reports as the write bits missing.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return make_error(ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    return make_error(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return status.permissions();
}

Result<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                std::string_view contents, CreateMode mode,
                                                std::optional<std::filesystem::perms> permissions) {
  const DWORD disposition = mode == CreateMode::CreateNew ? CREATE_NEW : CREATE_ALWAYS;
  OwnedHandle file = open_file(path, GENERIC_WRITE, disposition);
  if (!file.valid()) return make_error(last_windows_error());
  std::size_t written = 0;
  while (written < contents.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(contents.size() - written, 1u << 30));
    DWORD done = 0;
    if (!::WriteFile(file.get(), contents.data() + written, chunk, &done, nullptr)) {
      return make_error(last_windows_error());
    }
    written += done;
  }
  if (!::FlushFileBuffers(file.get())) return make_error(last_windows_error());
  // Only "read-only" can be expressed: a file nobody may write gets that attribute.
  if (permissions &&
      (*permissions & std::filesystem::perms::owner_write) == std::filesystem::perms::none) {
    file.reset();
    std::error_code ec;
    std::filesystem::permissions(path, *permissions, ec);
    if (ec) return make_error(ec);
  }
  return {};
}

Result<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                             std::string_view bytes) {
  // Append-only access makes every write land at the end, as O_APPEND does.
  OwnedHandle file = open_file(path, FILE_APPEND_DATA, OPEN_ALWAYS);
  if (!file.valid()) return make_error(last_windows_error());
  LARGE_INTEGER before{};
  const bool sized = ::GetFileSizeEx(file.get(), &before) != 0;
  DWORD done = 0;
  const bool wrote =
      ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) != 0;
  const std::error_code failure = wrote ? std::error_code() : last_windows_error();
  if (wrote && done == bytes.size()) return {};
  // The part that went in (a full disk takes what fits) comes out again, unless another writer
  // has appended behind it meanwhile. Append-only access cannot cut a file: a second handle can.
  if (sized && done > 0) {
    OwnedHandle cutter = open_file(path, GENERIC_WRITE, OPEN_EXISTING);
    LARGE_INTEGER now{};
    if (cutter.valid() && ::GetFileSizeEx(cutter.get(), &now) &&
        now.QuadPart == before.QuadPart + static_cast<LONGLONG>(done) &&
        ::SetFilePointerEx(cutter.get(), before, nullptr, FILE_BEGIN)) {
      ::SetEndOfFile(cutter.get());
    }
  }
  if (failure) return make_error(failure);
  return make_error(std::make_error_code(std::errc::no_space_on_device));
}

Result<void, std::error_code> replace_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
  // POSIX semantics replace a target that others hold open; where the system lacks them,
  // a plain replacing move is retried for a while, as a reader lets go soon.
  constexpr DWORD RENAME_REPLACE_IF_EXISTS = 0x1;
  constexpr DWORD RENAME_POSIX_SEMANTICS = 0x2;
  constexpr auto MOVE_RETRY_LIMIT = std::chrono::seconds(5);
  constexpr int YIELDING_ATTEMPTS = 100;
  // FileRenameInfoEx, which older MinGW headers do not name.
  constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  const std::wstring target = std::filesystem::absolute(to).wstring();
  {
    OwnedHandle file = open_file(from, DELETE | SYNCHRONIZE, OPEN_EXISTING);
    if (!file.valid()) return make_error(last_windows_error());
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    const DWORD flags = RENAME_REPLACE_IF_EXISTS | RENAME_POSIX_SEMANTICS;
    std::memcpy(info, &flags, sizeof flags);  // the Flags member shares ReplaceIfExists' place
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.data(), name_bytes);
    if (::SetFileInformationByHandle(file.get(), RENAME_INFO_EX, info,
                                     static_cast<DWORD>(buffer.size()))) {
      return {};
    }
  }
  // A reader holds the file only for a moment between its opening and closing it, so the
  // move is tried again at once, then after the shortest sleeps, to catch that gap.
  const auto deadline = std::chrono::steady_clock::now() + MOVE_RETRY_LIMIT;
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    const DWORD error = ::GetLastError();
    // A directory in the way denies access too, but no wait makes it go.
    const bool held = (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
                      !names_a_directory(to);
    if (!held || std::chrono::steady_clock::now() >= deadline) {
      return make_error(windows_error(error));
    }
    ::Sleep(attempt < YIELDING_ATTEMPTS ? 0 : 1);
  }
}

void sync_directory(const std::filesystem::path&) {
  // NTFS journals its directory entries; there is nothing to flush.
}

namespace {

// The names in a directory, listed in full before anything in it is removed, so that the
// removal is one pass over a fixed list however the directory changes meanwhile.
std::vector<std::wstring> names_in(const std::filesystem::path& dir, DWORD& error) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileExW((dir / L"*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    return names;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

// Keeps the first failure of a removal; an entry already gone is none.
void keep_first_failure(DWORD& error, DWORD code) {
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && error == 0) error = code;
}

// Removes one entry and, for a real directory, what it holds; the first failure is kept in
// `error` while the rest is still removed.
void remove_entry(const std::filesystem::path& path, DWORD& error) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    keep_first_failure(error, ::GetLastError());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A link to a directory is removed as the link; what it points at stays.
  if (directory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    DWORD listing_error = 0;
    for (const std::wstring& name : names_in(path, listing_error)) remove_entry(path / name, error);
    if (listing_error != 0) keep_first_failure(error, listing_error);
  }
  const bool removed =
      directory ? ::RemoveDirectoryW(path.c_str()) != 0 : ::DeleteFileW(path.c_str()) != 0;
  if (!removed) keep_first_failure(error, ::GetLastError());
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
  DWORD error = 0;
  remove_entry(path, error);
  return error == 0 ? std::error_code() : windows_error(error);
}

std::uint64_t current_process_id() { return ::GetCurrentProcessId(); }

}  // namespace vesk::platform
