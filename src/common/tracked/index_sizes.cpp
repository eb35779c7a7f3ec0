// Reading entry sizes from git's index file (versions 2 to 4, SHA-1 or SHA-256 ids): the
// header, the entries in order, then the extensions up to the closing checksum.
#include "common/tracked/index_sizes.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/file_io.h"

namespace vesk {
namespace {

// The fixed part of an entry before its object id: two times, device, inode, mode, user,
// group and size, four bytes each.
constexpr std::size_t STAT_BYTES = 40;
constexpr std::size_t SIZE_OFFSET = 36;
constexpr std::uint16_t EXTENDED_FLAG = 0x4000;
constexpr std::uint16_t NAME_MASK = 0x0fff;

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

std::uint16_t be16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

// git's variable-length number of version 4 (each continuation adds one before the shift).
std::optional<std::size_t> varint(std::string_view bytes, std::size_t& at) {
  if (at >= bytes.size()) return std::nullopt;
  auto c = static_cast<unsigned char>(bytes[at++]);
  std::size_t value = c & 0x7f;
  while ((c & 0x80) != 0) {
    if (at >= bytes.size() || value > (SIZE_MAX >> 8)) return std::nullopt;
    c = static_cast<unsigned char>(bytes[at++]);
    value = ((value + 1) << 7) | (c & 0x7f);
  }
  return value;
}

using Sizes = std::vector<std::optional<std::uint32_t>>;

// A version 4 name: the previous one less its last `strip` bytes, then the NUL-ended rest.
// `at` is past it afterwards.
bool read_compressed_name(std::string_view bytes, std::size_t& at, std::string& name) {
  const auto strip = varint(bytes, at);
  if (!strip || *strip > name.size()) return false;
  const std::size_t nul = bytes.find('\0', at);
  if (nul == std::string_view::npos) return false;
  name.resize(name.size() - *strip);
  name.append(bytes.substr(at, nul - at));
  at = nul + 1;
  return true;
}

// A version 2 or 3 name of the entry that starts at `start`, padded with one to eight NULs
// to a multiple of eight from there. `at` is past the padding afterwards.
bool read_padded_name(std::string_view bytes, std::size_t start, std::size_t name_at,
                      std::uint16_t flags, std::size_t& at, std::string& name) {
  std::size_t length = flags & NAME_MASK;
  if (length == NAME_MASK) {
    const std::size_t nul = bytes.find('\0', name_at);
    if (nul == std::string_view::npos) return false;
    length = nul - name_at;
  }
  at = start + ((name_at - start + length + 8) & ~std::size_t{7});
  if (name_at + length > bytes.size() || at > bytes.size()) return false;
  name.assign(bytes.substr(name_at, length));
  return true;
}

// One entry at `at` (moved past it): its name into `name`, its recorded size into `size`.
bool read_entry(std::string_view bytes, std::uint32_t version, std::size_t id_bytes,
                std::size_t& at, std::string& name, std::uint32_t& size) {
  const std::size_t start = at;
  std::size_t name_at = start + STAT_BYTES + id_bytes + 2;
  if (name_at > bytes.size()) return false;
  size = be32(bytes, start + SIZE_OFFSET);
  const std::uint16_t flags = be16(bytes, name_at - 2);
  if (version >= 3 && (flags & EXTENDED_FLAG) != 0) name_at += 2;
  if (version != 4) return read_padded_name(bytes, start, name_at, flags, at, name);
  at = name_at;
  return read_compressed_name(bytes, at, name);
}

// Past the extensions from `at` to the end of `bytes`; false for one that does not fit, and
// for a split index (its entries in another file) or a sparse one (directories folded).
bool skip_extensions(std::string_view bytes, std::size_t at) {
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) return false;
    const std::string_view signature = bytes.substr(at, 4);
    if (signature == "link" || signature == "sdir") return false;
    const std::uint32_t length = be32(bytes, at + 4);
    if (length > bytes.size() - at - 8) return false;
    at += 8 + length;
  }
  return true;
}

// The entries and extensions of `bytes` read with object ids of `id_bytes`; absent when they
// do not end exactly at the checksum.
std::optional<Sizes> read_index(std::string_view bytes, std::size_t id_bytes,
                                const std::vector<std::string>& paths) {
  const std::uint32_t version = be32(bytes, 4);
  const std::uint32_t count = be32(bytes, 8);
  if (bytes.size() < 12 + id_bytes) return std::nullopt;
  // Everything before the checksum.
  const std::string_view body = bytes.substr(0, bytes.size() - id_bytes);
  Sizes sizes(paths.size());
  std::string name;
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    if (!read_entry(body, version, id_bytes, at, name, size)) return std::nullopt;
    for (std::size_t p = 0; p < paths.size(); ++p) {
      if (paths[p] == name) sizes[p] = std::max(sizes[p].value_or(0), size);
    }
  }
  if (!skip_extensions(body, at)) return std::nullopt;
  return sizes;
}

}  // namespace

std::optional<Sizes> index_entry_sizes(const std::filesystem::path& index_file,
                                       const std::vector<std::string>& paths,
                                       std::uintmax_t max_bytes) {
  const auto read = platform::read_file_head(index_file, max_bytes + 1);
  if (!read.ok() || read.value().size() > max_bytes) return std::nullopt;
  const std::string_view bytes = read.value();
  if (bytes.size() < 12 || bytes.substr(0, 4) != "DIRC") return std::nullopt;
  const std::uint32_t version = be32(bytes, 4);
  if (version < 2 || version > 4) return std::nullopt;
  // The id's length is not in the file: only the right one reads to the checksum.
  for (const std::size_t id_bytes : {std::size_t{20}, std::size_t{32}}) {
    if (auto sizes = read_index(bytes, id_bytes, paths)) return sizes;
  }
  return std::nullopt;
}

}  // namespace vesk
