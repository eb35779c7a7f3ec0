// Replacing a file's contents so that a reader sees the old file or the whole new one, never
// a part, and so that writers at the same moment (threads or processes) never mix their bytes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vesk/result.h"

namespace vesk {

// "<pid>.<random number>": a part of a temporary's name that no other process or thread picks.
std::string unique_tag();

// Writes `contents` to a temporary sibling "<name>.<pid>.<tag>.tmp" that no other writer can
// share (created new, with exactly `permissions` from its first byte), flushes it to disk,
// renames it over `target` and flushes the directory. The temporary never outlives a failure;
// only a kill can leave one behind (see remove_stale_temporaries_of). A target without a
// usable final name ("dir/", "..", bytes that are not text) gets a temporary under the
// stand-in name "epoch".
Result<void, std::error_code> replace_file_contents(const std::filesystem::path& target,
                                                    std::string_view contents,
                                                    std::filesystem::perms permissions);

// True for "<name>.<pid>.<tag>.tmp", the name replace_file_contents gives its temporary for a
// target named `name`.
bool is_temporary_of(std::string_view entry, std::string_view name);

// Removes the temporaries that killed writers of `file` left beside it: every one when
// `older_than` is absent (REQUIRES: no other writer of `file` runs, as under a lock that all
// its writers take), else those last changed longer ago than that (a writer holds its
// temporary for moments), and with them "<name>.tmp", the one fixed name that earlier
// versions' writers shared. Best effort: errors are ignored.
void remove_stale_temporaries_of(const std::filesystem::path& file,
                                 std::optional<std::chrono::seconds> older_than = std::nullopt);

// Replaces target's contents through a temporary sibling of its own (unique to this writer,
// owner-only, flushed to disk, removed on failure), so a reader sees the old file or the
// whole new one and writers at the same moment never mix their bytes. On failure returns the
// error of the step that failed.
Result<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                           std::string_view contents);

}  // namespace vesk
