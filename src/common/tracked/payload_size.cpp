// Measuring a payload before it is committed, and the time limit it earns.
#include "common/tracked/payload_size.h"

#include <system_error>

#include "vesk/path_text.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

void add_tree(const fs::path& dir, PayloadSize& size) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
    const std::uintmax_t bytes = it->file_size(entry_error);
    if (entry_error) continue;
    size.bytes += bytes;
    ++size.files;
  }
}

}  // namespace

PayloadSize measure_payload(const fs::path& worktree, const std::vector<std::string>& names) {
  PayloadSize size;
  for (const std::string& name : names) {
    const fs::path path = worktree / path_from_text(name);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) continue;
    if (fs::is_regular_file(status)) {
      const std::uintmax_t bytes = fs::file_size(path, ec);
      if (ec) continue;
      size.bytes += bytes;
      ++size.files;
    } else if (fs::is_directory(status)) {
      add_tree(path, size);
    }
  }
  return size;
}

std::chrono::nanoseconds payload_time_limit(std::chrono::nanoseconds base,
                                            const PayloadSize& size) {
  // In proportion: a note of a few hundred bytes adds a millisecond or so to the base.
  const long double seconds =
      static_cast<long double>(size.bytes) / static_cast<long double>(PAYLOAD_BYTES_PER_SECOND) +
      static_cast<long double>(size.files) / static_cast<long double>(PAYLOAD_FILES_PER_SECOND);
  // Beyond a day the limit would guard nothing; capping it also keeps the sum in range.
  const long double capped = seconds < 86400.0L ? seconds : 86400.0L;
  return base + std::chrono::nanoseconds{static_cast<std::int64_t>(capped * 1e9L)};
}

std::string limit_text(std::chrono::nanoseconds limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  std::string text = std::to_string(ms / 1000);
  if (const auto tenths = (ms % 1000) / 100; tenths != 0) text += "." + std::to_string(tenths);
  return text + " s";
}

}  // namespace vesk
