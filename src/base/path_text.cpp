// Paths to and from UTF-8 text, and path texts for git and messages.
#include "vesk/path_text.h"

#include "base/text.h"
#include "base/utf16.h"

namespace vesk {
namespace {

// One overload per native form; the path's own type picks the one this system uses, and
// both are compiled everywhere.
[[maybe_unused]] std::optional<std::string> native_text(const std::string& bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}
[[maybe_unused]] std::optional<std::string> native_text(const std::wstring& wide) {
  // Wide paths exist only where wchar_t holds UTF-16 units.
  const std::u16string units(wide.begin(), wide.end());
  if (!is_valid_utf16(units)) return std::nullopt;
  return utf16_to_utf8_lossy(units);
}

[[maybe_unused]] std::string native_text_lossy(const std::string& bytes) {
  return decode_utf8_lossy(bytes);
}
[[maybe_unused]] std::string native_text_lossy(const std::wstring& wide) {
  return utf16_to_utf8_lossy(std::u16string(wide.begin(), wide.end()));
}

[[maybe_unused]] std::string native_argument(const std::string& bytes) { return bytes; }
[[maybe_unused]] std::string native_argument(const std::wstring& wide) {
  return native_text_lossy(wide);
}

}  // namespace

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::string> path_text(const std::filesystem::path& path) {
  return native_text(path.native());
}

std::string path_text_lossy(const std::filesystem::path& path) {
  return native_text_lossy(path.native());
}

std::string path_argument(const std::filesystem::path& path) {
  return native_argument(path.native());
}

std::string slash_path_text(const std::filesystem::path& path) {
  return slash_text(path_text_lossy(path));
}

std::string slash_text(std::string_view path_text) {
  std::string text(path_text);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // The verbatim prefix only; a verbatim UNC path keeps its "UNC" element.
  if (text.starts_with("//?/")) text.erase(0, 4);
  return text;
}

std::string display_path_text(const std::filesystem::path& path) { return path_text_lossy(path); }

}  // namespace vesk
