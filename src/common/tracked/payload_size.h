// How much a payload commit has to hash, and the time limit that follows from it: a note of a
// few lines keeps the short limit, a large log or a directory of many new files gets the time
// that hashing them takes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk {

struct PayloadSize {
  std::uintmax_t bytes = 0;  // regular files' sizes
  std::uintmax_t files = 0;  // regular files counted

  bool operator==(const PayloadSize&) const = default;
};

// The regular files that the names (relative to the worktree, taken literally) cover: a file
// counts itself, a directory every regular file below it except in ".git". Links are not
// followed; a name that does not exist counts nothing (git reports it).
PayloadSize measure_payload(const std::filesystem::path& worktree,
                            const std::vector<std::string>& names);

// Extra time per 4 MB of payload and per 100 files, on top of the caller's limit. Measured on
// a busy two-core machine, git needs well under this to hash and store them.
inline constexpr std::uintmax_t PAYLOAD_BYTES_PER_SECOND = std::uintmax_t{4} * 1024 * 1024;
inline constexpr std::uintmax_t PAYLOAD_FILES_PER_SECOND = 100;

// `base` plus one second per PAYLOAD_BYTES_PER_SECOND bytes and one per
// PAYLOAD_FILES_PER_SECOND files, in proportion (capped at a day).
std::chrono::nanoseconds payload_time_limit(std::chrono::nanoseconds base, const PayloadSize& size);

// "2.5 s", "500 ms": a limit as a person reads it.
std::string limit_text(std::chrono::nanoseconds limit);

}  // namespace vesk
