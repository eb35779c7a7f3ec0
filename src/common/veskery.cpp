// The data home, the paths and branch names under it, path texts for messages, and
// replacing a file through a temporary sibling.
#include "vesk/veskery.h"

#include <type_traits>

#include "base/text.h"
#include "platform/file_info.h"
#include "platform/file_io.h"

namespace vesk {
namespace {

// Paths come from UTF-8 texts (environment values, ids); on Windows a plain std::string
// would be read in the ANSI code page instead.
fs::path path_from_text(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Appends U+FFFD or the UTF-8 form of one code point.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 to UTF-8 with each unpaired surrogate as U+FFFD (Windows path names may hold them);
// `lossless` tells whether none was found.
template <typename WideString>
std::string utf16_to_text_lossy(const WideString& wide, bool& lossless) {
  std::string out;
  lossless = true;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const auto unit = static_cast<char32_t>(wide[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
      const auto next = static_cast<char32_t>(wide[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    if (surrogate) lossless = false;
    append_code_point(out, surrogate ? char32_t{0xFFFD} : unit);
  }
  return out;
}

// The path's own text, anything that is not valid text replaced by U+FFFD; `lossless`
// tells whether the path was valid text throughout.
// A template, so that only the branch of this platform's path type is compiled.
template <typename Path>
std::string path_text_lossy_of(const Path& path, bool& lossless) {
  if constexpr (std::is_same_v<typename Path::value_type, char>) {
    lossless = is_valid_utf8(path.native());
    return lossless ? path.native() : decode_utf8_lossy(path.native());
  } else {
    return utf16_to_text_lossy(path.native(), lossless);
  }
}

std::string path_text_lossy(const fs::path& path, bool& lossless) {
  return path_text_lossy_of(path, lossless);
}

std::string path_text_lossy(const fs::path& path) {
  bool lossless = true;
  return path_text_lossy(path, lossless);
}

// Creates `dir` with its parents unless something (of any kind) is already there.
void ensure_directory(const fs::path& dir, std::string_view fatal_message) {
  if (platform::path_exists(dir)) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Another process may have created it in the meantime; that is success too.
  if (ec && !platform::path_exists(dir)) {
    throw DataHomeFatal(std::string(fatal_message) + ": " + ec.message());
  }
}

// Windows path join on text: no separator after an existing one, after nothing, or after a
// bare drive ("C:" + "x" is the drive-relative "C:x").
std::string windows_join(std::string base, std::string_view element) {
  const bool bare_drive = base.size() == 2 && base[1] == ':';
  if (!base.empty() && base.back() != '\\' && base.back() != '/' && !bare_drive) base += '\\';
  base += element;
  return base;
}

std::string_view variable_problem(const platform::EnvValue& value) {
  switch (value.presence) {
    case platform::EnvPresence::Absent:
      return "is missing";
    case platform::EnvPresence::NotText:
      return "is not valid text";
    case platform::EnvPresence::Text:
      break;
  }
  return "is empty";
}

}  // namespace

fs::path data_home() {
  const platform::EnvValue zem_home = platform::read_env("ZEM_HOME");
  if (zem_home.is_usable()) {
    // Taken exactly as given: a relative value stays relative to the current directory.
    fs::path home = path_from_text(zem_home.text);
    ensure_directory(home, "Failed to create ZEM_HOME directory");
    return home;
  }
  fs::path home = default_data_home();
  ensure_directory(home, "Failed to create zem home directory");
  return home;
}

fs::path default_data_home() {
#ifdef _WIN32
  return path_from_text(windows_default_data_home(platform::read_env("LOCALAPPDATA"),
                                                  platform::read_env("USERPROFILE")));
#else
  return posix_default_data_home(platform::read_env("XDG_DATA_HOME"), platform::read_env("HOME"));
#endif
}

std::string windows_default_data_home(const platform::EnvValue& local_app_data,
                                      const platform::EnvValue& user_profile) {
  if (local_app_data.is_usable()) return windows_join(local_app_data.text, "zem");
  // An empty USERPROFILE is accepted and gives the relative AppData\Local\zem.
  if (!user_profile.is_text()) {
    throw DataHomeFatal("LOCALAPPDATA or USERPROFILE must be set on Windows: USERPROFILE " +
                        std::string(variable_problem(user_profile)));
  }
  return windows_join(windows_join(windows_join(user_profile.text, "AppData"), "Local"), "zem");
}

fs::path posix_default_data_home(const platform::EnvValue& xdg_data_home,
                                 const platform::EnvValue& home) {
  // The XDG rules say a relative XDG_DATA_HOME is invalid and must be ignored.
  if (xdg_data_home.is_usable()) {
    fs::path base = path_from_text(xdg_data_home.text);
    if (base.is_absolute()) return base / "zem";
  }
  if (home.is_usable()) return path_from_text(home.text) / ".local" / "share" / "zem";
  throw DataHomeFatal("XDG_DATA_HOME or HOME must be set: HOME " +
                      std::string(variable_problem(home)));
}

fs::path veskery_dir() {
  fs::path dir = data_home() / "veskery";
  ensure_directory(dir, "Failed to create veskery directory");
  return dir;
}

fs::path tracked_dir() {
  fs::path dir = data_home() / "psyches" / "tracked";
  ensure_directory(dir, "Failed to create psyche directory");
  return dir;
}

fs::path settings_path() { return data_home() / "settings.json"; }

fs::path seed_dir() { return tracked_dir() / "seed"; }

fs::path agent_dir(std::string_view agent_id) {
  return tracked_dir() / "agents" / path_from_text(agent_id);
}

fs::path project_dir(std::string_view project_name) {
  return tracked_dir() / "projects" / path_from_text(project_name);
}

fs::path agent_info_path(std::string_view agent_id) { return agent_dir(agent_id) / "info.json"; }

fs::path legacy_agent_dir(std::string_view agent_id) {
  return veskery_dir() / path_from_text(agent_id);
}

fs::path legacy_agent_info_path(std::string_view agent_id) {
  return legacy_agent_dir(agent_id) / "info.json";
}

bool is_valid_id(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string agent_branch(std::string_view agent_id) { return "a-" + std::string(agent_id); }

std::string project_branch(std::string_view project_name) {
  return "p-" + std::string(project_name);
}

std::string slash_path_text(const fs::path& path) { return slash_text(path_text_lossy(path)); }

std::string slash_text(std::string_view path_text) {
  std::string text(path_text);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // The verbatim prefix only; a verbatim UNC path keeps its "UNC" element.
  if (text.starts_with("//?/")) text.erase(0, 4);
  return text;
}

std::string display_path_text(const fs::path& path) { return path_text_lossy(path); }

Result<void, std::error_code> write_atomic(const fs::path& target, std::string_view contents) {
  // A target without a usable final name ("dir/", "..", bytes that are not text) still gets
  // a temporary sibling, under a fixed stand-in name.
  const fs::path name = target.filename();
  bool name_is_text = false;
  std::string temp_name = path_text_lossy(name, name_is_text);
  if (name.empty() || name == "." || name == ".." || !name_is_text) temp_name = "epoch";
  const fs::path temp = target.parent_path() / path_from_text(temp_name + ".tmp");

  // The data reaches the disk before the rename, so a crash leaves either the old target or
  // the whole new one, never an empty file under the target's name.
  auto written =
      platform::write_file_synced(temp, contents, platform::CreateMode::CreateOrTruncate);
  if (!written) return make_error(written.error());
  if (auto moved = platform::replace_file(temp, target); !moved) return make_error(moved.error());
  platform::sync_directory(target.parent_path());
  return {};
}

}  // namespace vesk
