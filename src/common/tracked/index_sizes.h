// The sizes git's index records for paths, read from the index file itself: how large the
// versions a commit replaces are, known without running git.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// For each of `paths` (as the index names them: relative to the worktree's top, '/'
// between components), the size the index records for its entry, or absent when it has
// none. Absent as a whole when the file is not an index this reader follows in full: missing
// or unreadable, larger than `max_bytes`, a version other than 2, 3 or 4, a split or sparse
// index, or any entry or extension that does not parse to the file's end.
std::optional<std::vector<std::optional<std::uint32_t>>> index_entry_sizes(
    const std::filesystem::path& index_file, const std::vector<std::string>& paths,
    std::uintmax_t max_bytes);

}  // namespace vesk
