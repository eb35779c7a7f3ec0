#include "common/case_twin.h"

#include <system_error>

#include "platform/file_info.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Ids are ASCII: no other folding can make two of them one name.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The name with the case of each ASCII letter turned.
std::string other_case(std::string_view name) {
  std::string turned(name);
  for (char& c : turned) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return turned;
}

}  // namespace

std::optional<std::string> case_twin(const std::filesystem::path& dir, std::string_view name) {
  if (!platform::path_exists(dir / path_from_text(name))) return std::nullopt;
  // Where the name in the other case reaches nothing, case is told apart and what answered is
  // the name itself: no listing needed, however many entries the directory holds. (A name
  // without letters has no other case, nor any twin.)
  const std::string turned = other_case(name);
  if (turned == name || !platform::path_exists(dir / path_from_text(turned))) return std::nullopt;
  // Something answers to the name: the listing says how it is spelt. On a file system that
  // tells case apart, the name itself is listed, also beside entries apart from it by case.
  std::optional<std::string> twin;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto entry = path_text(it->path().filename());
    if (!entry) continue;
    if (*entry == name) return std::nullopt;
    if (equal_ignoring_ascii_case(*entry, name)) twin = *entry;
  }
  return twin;
}

}  // namespace vesk
