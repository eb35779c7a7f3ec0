// Reading git's pointer files: ".git" in a linked worktree and "commondir" in its git
// directory.
#include "common/git_dir.h"

#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

bool is_kind(const fs::path& path, platform::FileKind kind) {
  const auto info = platform::file_info(path, platform::LinkMode::Follow);
  return info.ok() && info.value().kind == kind;
}

// A full object id in lower-case hex: SHA-1 or SHA-256.
bool is_object_id(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<std::string> object_id_in(const fs::path& file) {
  const auto text = platform::read_whole_file(file);
  if (!text.ok()) return std::nullopt;
  std::string id = trim_white_space(text.value());
  if (!is_object_id(id)) return std::nullopt;
  return id;
}

}  // namespace

std::vector<fs::path> gitdir_pointer_targets(const fs::path& worktree) {
  const fs::path pointer = worktree / ".git";
  if (!is_kind(pointer, platform::FileKind::Regular)) return {};
  const auto text = platform::read_whole_file(pointer);
  if (!text.ok() || !is_valid_utf8(text.value())) return {};

  constexpr std::string_view prefix = "gitdir:";
  std::vector<fs::path> targets;
  std::string_view rest = text.value();
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Trimming also drops the carriage return of a CRLF line end.
    const std::string line = trim_white_space(rest.substr(0, end));
    if (line.starts_with(prefix)) {
      const std::string git_dir = trim_white_space(std::string_view(line).substr(prefix.size()));
      // An empty pointer names no directory; taken as written it would mean the current one.
      if (!git_dir.empty()) targets.push_back(worktree / path_from_text(git_dir));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return targets;
}

std::optional<fs::path> worktree_git_dir(const fs::path& worktree) {
  const fs::path dot_git = worktree / ".git";
  if (is_kind(dot_git, platform::FileKind::Directory)) return dot_git;
  auto targets = gitdir_pointer_targets(worktree);
  if (targets.empty()) return std::nullopt;
  return targets.front();
}

fs::path common_git_dir(const fs::path& git_dir) {
  const auto text = platform::read_whole_file(git_dir / "commondir");
  if (!text.ok()) return git_dir;
  const std::string common = trim_white_space(text.value());
  if (common.empty()) return git_dir;
  fs::path path = path_from_text(common);
  if (path.is_absolute()) return path;
  // "../.." leaves a trailing separator, and the C runtime on Windows finds no file at a path
  // that ends in one.
  const fs::path joined = (git_dir / path).lexically_normal();
  return joined.has_filename() || !joined.has_relative_path() ? joined : joined.parent_path();
}

std::optional<std::string> head_ref(const fs::path& git_dir) {
  const auto text = platform::read_whole_file(git_dir / "HEAD");
  if (!text.ok()) return std::nullopt;
  const std::string line = trim_white_space(text.value());
  constexpr std::string_view prefix = "ref: refs/heads/";
  if (!line.starts_with(prefix) || line.find("..") != std::string::npos) return std::nullopt;
  return line.substr(std::string_view("ref: ").size());
}

std::optional<std::string> head_commit_from_files(const fs::path& worktree) {
  const auto git_dir = worktree_git_dir(worktree);
  if (!git_dir) return std::nullopt;
  return head_commit_in_git_dir(*git_dir);
}

std::optional<std::string> head_commit_in_git_dir(const fs::path& git_dir) {
  if (auto detached = object_id_in(git_dir / "HEAD")) return detached;
  const auto ref = head_ref(git_dir);
  if (!ref) return std::nullopt;
  return object_id_in(common_git_dir(git_dir) / path_from_text(*ref));
}

std::optional<std::string> ref_commit_from_files(const fs::path& worktree, std::string_view ref) {
  // A ref name holds no ".." component (git refuses one): it stays inside the git directory.
  if (!ref.starts_with("refs/") || ref.find("..") != std::string_view::npos) return std::nullopt;
  const auto git_dir = worktree_git_dir(worktree);
  if (!git_dir) return std::nullopt;
  return object_id_in(common_git_dir(*git_dir) / path_from_text(ref));
}

}  // namespace vesk
