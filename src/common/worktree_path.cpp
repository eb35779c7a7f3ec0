// Looking at a worktree entry's name part by part, without following links.
#include "common/worktree_path.h"

#include <cctype>

#include "base/text.h"
#include "platform/file_info.h"
#include "vesk/path_text.h"

namespace vesk {

namespace fs = std::filesystem;

bool is_git_dir_name(std::string_view part) {
  // Windows drops trailing dots and blanks from a name, and knows ".git" as "git~1" too.
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
  // Only `a` is lowered, so `b` must be given in lower case. The cast matters because `tolower` is
  // undefined for a negative char, which a UTF-8 byte may be.
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
  };
  return same(part, ".git") || same(part, "git~1");
}

std::optional<WorktreePathHazard> worktree_path_hazard(const fs::path& worktree,
                                                       std::string_view path) {
  const std::vector<std::string_view> parts = split_text(path, '/');
  std::string where;
  // The first pass looks at the text alone and covers every part before the disk is touched, so a
  // ".git" part is reported even when the entry does not exist or lies behind a link.
  for (const std::string_view part : parts) {
    if (!where.empty()) where += '/';
    where += part;
    if (is_git_dir_name(part)) return WorktreePathHazard{WorktreePathHazard::Kind::GitDir, where};
  }
  where.clear();
  fs::path entry = worktree;
  // The second pass walks down from the worktree and stops at the first link: for
  // "sub/deeper/away/victim.txt" with "away" a link, it ends at the third part with LinkOnTheWay
  // and never looks at the file behind it.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!where.empty()) where += '/';
    where += parts[i];
    entry /= path_from_text(parts[i]);
    // NoFollow is needed here: following would show the kind of the link's target, and the link
    // would go unseen.
    const auto info = platform::file_info(entry, platform::LinkMode::NoFollow);
    if (!info.ok()) return std::nullopt;
    const bool last = i + 1 == parts.size();
    if (info.value().kind == platform::FileKind::Symlink) {
      return WorktreePathHazard{
          last ? WorktreePathHazard::Kind::Link : WorktreePathHazard::Kind::LinkOnTheWay, where};
    }
    if (!last && info.value().kind != platform::FileKind::Directory) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vesk
