/*
 * Replaces a file whole: the contents go to a new file beside the target, which is then moved over
 * it, so the target is not written in place. write_atomic adds owner-only permissions and, after a
 * success, a sweep of old leftovers. Writer and sweep must agree on the temporaries' names,
 * "<stem>.<process id>.<number>.tmp", and both take the stem from temporary_stem.
 */
#include "vesk/atomic_file.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/file_info.h"
#include "platform/file_io.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The name the temporaries of `target` start with.
std::string temporary_stem(const fs::path& target) {
  const fs::path name = target.filename();
  const auto text = path_text(name);
  const bool usable = text && !name.empty() && name != "." && name != "..";
  // Targets without a usable name share this stem within a directory.
  return usable ? *text : "epoch";
}

}  // namespace

std::string unique_tag() {
  std::random_device random;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const std::uint64_t tag = (std::uint64_t{random()} << 32) ^ random();
  return std::to_string(platform::current_process_id()) + "." + std::to_string(tag);
}

Result<void, std::error_code> replace_file_contents(const fs::path& target,
                                                    std::string_view contents,
                                                    fs::perms permissions) {
  const std::string stem = temporary_stem(target);
  for (int attempt = 0;; ++attempt) {
    // Beside the target, so that the move stays within one directory.
    const fs::path temp = target.parent_path() / path_from_text(stem + "." + unique_tag() + ".tmp");
    auto written =
        platform::write_file_synced(temp, contents, platform::CreateMode::CreateNew, permissions);
    std::error_code ec;
    if (!written) {
      // The name was taken, so another tag is drawn. Attempts 0 to 7 may retry, which makes nine
      // names at most.
      if (written.error() == std::errc::file_exists && attempt < 8) continue;
      // A file that already existed belongs to someone else and must stay; after another error,
      // what is there may be our partial file.
      if (written.error() != std::errc::file_exists) fs::remove(temp, ec);
      return make_error(written.error());
    }
    if (auto moved = platform::replace_file(temp, target); !moved) {
      fs::remove(temp, ec);
      return make_error(moved.error());
    }
    platform::sync_directory(target.parent_path());
    return {};
  }
}

// For "info.json", "info.json.4242.99.tmp" matches through its middle, "4242.99". "info.json.tmp"
// has 13 characters, not more than 9 + 1 + 4, and is refused.
bool is_temporary_of(std::string_view entry, std::string_view name) {
  constexpr std::string_view suffix = ".tmp";
  if (entry.size() <= name.size() + 1 + suffix.size()) return false;
  if (!entry.starts_with(name) || entry[name.size()] != '.' || !entry.ends_with(suffix)) {
    return false;
  }
  std::string_view middle = entry.substr(name.size() + 1);
  middle.remove_suffix(suffix.size());
  const std::size_t dot = middle.find('.');
  return dot != std::string_view::npos && all_digits(middle.substr(0, dot)) &&
         all_digits(middle.substr(dot + 1));
}

// Without an age limit, matching temporaries go however fresh they are, so the caller must know
// that no other writer is at work. With a limit, "<stem>.tmp" goes too, and a file whose age
// cannot be read stays.
void remove_stale_temporaries_of(const fs::path& file,
                                 std::optional<std::chrono::seconds> older_than) {
  const std::string name = temporary_stem(file);
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const auto now = std::chrono::system_clock::now();
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = path_text_lossy(it->path().filename());
    const bool fixed_name = entry == name + ".tmp";
    if (!is_temporary_of(entry, name) && !(older_than && fixed_name)) continue;
    if (older_than) {
      const auto info = platform::file_info(it->path(), platform::LinkMode::NoFollow);
      if (!info.ok() || !info.value().modified || now - *info.value().modified <= *older_than) {
        continue;
      }
    }
    stale.push_back(it->path());
  }
  // Removed only after the scan, because it is unspecified whether a running directory iterator
  // notices such changes.
  for (const fs::path& path : stale) fs::remove(path, ec);
}

Result<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                           std::string_view contents) {
  // Owner-only, like everything else in the data home.
  auto replaced = replace_file_contents(
      target, contents, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // No lock keeps other writers out, so only what a killed writer left long ago goes.
  if (replaced.ok()) remove_stale_temporaries_of(target, std::chrono::hours{1});
  // The sweep cannot turn a successful write into a failure.
  return replaced;
}

}  // namespace vesk
