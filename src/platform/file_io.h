// Whole-file reads and durable writes: the file operations whose error handling or
// durability the standard library cannot express.
//
// Thread safety: every function may be called from any thread at the same time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace vesk::platform {

// The whole contents of `path` as bytes. Fails when the file is missing or any read fails
// (a directory fails too).
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

enum class CreateMode {
  CreateOrTruncate,  // replace whatever is there
  CreateNew,         // fail with errc::file_exists when the path already exists
};

// Writes `contents` to `path` and forces the data to disk (fsync) before returning, so a
// rename that follows can never expose an empty or partial file after a crash. On failure
// the file may exist with partial contents; the caller decides whether to remove it.
Result<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                std::string_view contents, CreateMode mode);

// Appends `bytes` to `path` (created when missing) with one write under O_APPEND, so lines
// appended by concurrent processes never interleave. Not synced: for logs, where losing the
// last line in a crash is acceptable. A short write is reported as an error.
Result<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                             std::string_view bytes);

// Forces a directory's entries (a rename into it) to disk. Best effort: errors are ignored,
// as some file systems cannot sync a directory.
void sync_directory(const std::filesystem::path& dir);

// This process's id, for naming temporary files that no other process will pick.
std::uint64_t current_process_id();

}  // namespace vesk::platform
