// Whole-file reads and durable writes: the file operations whose error handling, durability
// or permissions the standard library cannot express.
//
// Thread safety: every function may be called from any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vesk/result.h"

namespace vesk::platform {

// The whole contents of `path` (links followed) as bytes. Fails when the file is missing or
// any read fails. Only a regular file is read: a directory fails with errc::is_a_directory,
// and a FIFO, socket or device with errc::not_supported, at once: opening never waits for a
// writer and no read waits for data, so a stray FIFO cannot hang a reader of optional state.
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// As read_whole_file, but stops after `limit` bytes: a longer file gives its first `limit`.
Result<std::string, std::error_code> read_file_head(const std::filesystem::path& path,
                                                    std::size_t limit);

// The permission bits of the file `path` names, links followed. On POSIX these are the
// mode's bits, which std::filesystem::perms spells with the same values.
Result<std::filesystem::perms, std::error_code> file_permissions(const std::filesystem::path& path);

enum class CreateMode {
  CreateOrTruncate,  // replace whatever is there
  CreateNew,         // fail with errc::file_exists when the path already exists
};

// Writes `contents` to `path` and forces the data to disk (fsync) before returning, so a
// rename that follows can never expose an empty or partial file after a crash. A symbolic
// link at `path` is not followed: on POSIX the write fails (errc::too_many_symbolic_link_levels).
// On failure the file may exist with partial contents; the caller decides whether to remove it.
//
// With `permissions`, the file gets exactly those bits (no umask applies), set before the
// first byte is written, so a secret never sits in a file others may read. Without, a new
// file gets the system default and an existing one keeps its own.
Result<void, std::error_code> write_file_synced(
    const std::filesystem::path& path, std::string_view contents, CreateMode mode,
    std::optional<std::filesystem::perms> permissions = std::nullopt);

// Appends `bytes` to `path` (created when missing) with one write under O_APPEND, so lines
// appended by concurrent processes never interleave. On POSIX a symbolic link at `path` is
// not followed: the append fails. Not synced: for logs, where losing the last line in a crash
// is acceptable. The bytes go in whole or not at all: a write that only part of them went
// into (a full disk) is cut off again and reported as an error.
Result<void, std::error_code> append_to_file(const std::filesystem::path& path,
                                             std::string_view bytes);

// Moves the file `from` onto `to` in one step, replacing `to` when it exists, so a reader
// sees the old file or the new one and never neither. Works while another process has `to`
// open for reading (on Windows, readers that share delete access, as read_whole_file does).
Result<void, std::error_code> replace_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to);

// Forces a directory's entries (a rename into it) to disk. Best effort: errors are ignored,
// as some file systems cannot sync a directory.
void sync_directory(const std::filesystem::path& dir);

// Removes `path` and everything under it; links are removed, never followed. A missing path
// is no error. On Windows, files marked read-only (git marks its object files so) are
// removed too, where deleting them one by one would be refused.
std::error_code remove_tree(const std::filesystem::path& path);

// This process's id, for naming temporary files that no other process will pick.
std::uint64_t current_process_id();

}  // namespace vesk::platform
