/*
 * Gives a path a chosen modification time. The Windows build turns the time into a FILETIME by way
 * of its distance from now and sets it through an open handle; the other build leaves the work to
 * the standard library. Both report failure by throwing.
 */
#include "support/file_time.h"

#include <chrono>
#include <system_error>

#ifdef _WIN32
#include "platform/windows_text.h"
#endif

namespace vesk::test {

#ifdef _WIN32

void set_modified_time(const std::filesystem::path& path, std::filesystem::file_time_type time) {
  // FILETIME counts 100 ns steps; the time is placed at the same distance from now.
  using Ticks = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;
  const long long ago =
      std::chrono::duration_cast<Ticks>(std::filesystem::file_time_type::clock::now() - time)
          .count();
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER value;
  value.LowPart = now.dwLowDateTime;
  value.HighPart = now.dwHighDateTime;
  // For a time in the future ago is negative, and the unsigned subtraction wraps around, which
  // moves the value forward as wanted.
  value.QuadPart -= static_cast<unsigned long long>(ago);
  const FILETIME when{value.LowPart, value.HighPart};

  const platform::OwnedHandle file(::CreateFileW(
      path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    throw std::system_error(platform::last_windows_error(), "open " + path.string());
  }
  if (!::SetFileTime(file.get(), nullptr, nullptr, &when)) {
    throw std::system_error(platform::last_windows_error(), "set the time of " + path.string());
  }
}

#else

void set_modified_time(const std::filesystem::path& path, std::filesystem::file_time_type time) {
  std::filesystem::last_write_time(path, time);
}

#endif

}  // namespace vesk::test
