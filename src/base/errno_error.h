// The one mapping from a C library error number (errno, or a number a call returns in its
// place, as posix_spawn does) to a std::error_code whose message is the system's text.
#pragma once

#include <cerrno>
#include <system_error>

namespace vesk {

// `number` defaults to the calling thread's errno as it is at the call.
inline std::error_code errno_error(int number = errno) {
#ifdef _WIN32
  // Windows' system category holds Win32 codes; C library numbers are the generic ones.
  return {number, std::generic_category()};
#else
  return {number, std::system_category()};
#endif
}

}  // namespace vesk
