// File metadata with and without following links.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "vesk/result.h"

namespace vesk::platform {

enum class FileKind { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  std::uintmax_t size = 0;  // bytes; meaningful for regular files
  // Last modification; absent when the system cannot give it.
  std::optional<std::chrono::system_clock::time_point> modified;
};

enum class LinkMode { Follow, NoFollow };

// Metadata of `path`. With Follow, a symbolic link reports its target (and fails when the
// target is missing); with NoFollow it reports the link itself.
Result<FileInfo, std::error_code> file_info(const std::filesystem::path& path, LinkMode mode);

// True when the metadata of `path`, links followed, can be read: any kind of entry counts.
bool path_exists(const std::filesystem::path& path);

}  // namespace vesk::platform
