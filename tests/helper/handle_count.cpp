// Counting the handles this process holds. Shared by the unit tests and vesk_test_child.
#include "handle_count.h"

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <vector>
#else
#include <filesystem>
#include <system_error>
#endif

namespace vesk::test {

#ifdef _WIN32
namespace {

// The system handle table's entry, as NtQuerySystemInformation gives it for
// SystemExtendedHandleInformation; the headers of the cross compiler do not declare it.
constexpr ULONG SYSTEM_EXTENDED_HANDLE_INFORMATION = 64;
constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = static_cast<NTSTATUS>(0xC0000004L);

struct HandleEntry {
  PVOID object;
  ULONG_PTR process_id;
  ULONG_PTR handle_value;
  ULONG granted_access;
  USHORT creator_back_trace_index;
  USHORT object_type_index;
  ULONG handle_attributes;
  ULONG reserved;
};

struct HandleTableHeader {
  ULONG_PTR count;
  ULONG_PTR reserved;
};

// Our entries in the system's handle table.
long long count_in_system_table() {
  std::vector<std::byte> buffer(1 << 16);
  NTSTATUS status = 0;
  for (;;) {
    ULONG needed = 0;
    status = ::NtQuerySystemInformation(
        static_cast<SYSTEM_INFORMATION_CLASS>(SYSTEM_EXTENDED_HANDLE_INFORMATION), buffer.data(),
        static_cast<ULONG>(buffer.size()), &needed);
    if (status != STATUS_INFO_LENGTH_MISMATCH) break;
    buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
  }
  if (status < 0) return -1;
  const auto* header = reinterpret_cast<const HandleTableHeader*>(buffer.data());
  const auto* entries =
      reinterpret_cast<const HandleEntry*>(buffer.data() + sizeof(HandleTableHeader));
  const ULONG_PTR self = ::GetCurrentProcessId();
  long long count = 0;
  for (ULONG_PTR i = 0; i < header->count; ++i) {
    if (entries[i].process_id == self) ++count;
  }
  return count;
}

}  // namespace

long long open_handle_count() {
  // Wine answers GetProcessHandleCount with 0, which no real process holds; the system
  // handle table (which recent Windows keeps from unprivileged callers) has the truth there.
  DWORD count = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count > 0) return count;
  return count_in_system_table();
}

#else

long long open_handle_count() {
  // The listing holds one descriptor of its own for the directory; it is counted, the same
  // every time.
  std::error_code error;
  long long count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

#endif

}  // namespace vesk::test
