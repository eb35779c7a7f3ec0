// Checking the names of files in an agent's worktree, and what lies on the way to one.
#include "common/tracked/worktree_file.h"

#include "base/text.h"
#include "platform/file_info.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

// git keeps ".git" out of every tree whatever its case, as file systems that ignore case
// would open the real one.
bool is_git_dir_name(const std::string& part) {
  // Only a four-byte name can match, so the loop below never indexes past the end of ".git", and
  // names such as ".gitignore" pass as ordinary files.
  if (part.size() != 4) return false;
  const std::string_view expected = ".git";
  for (std::size_t i = 0; i < part.size(); ++i) {
    // Folds the ASCII capitals by hand, so the answer does not depend on the locale: ".GIT" and
    // ".Git" both compare equal to ".git".
    const char c =
        part[i] >= 'A' && part[i] <= 'Z' ? static_cast<char>(part[i] - 'A' + 'a') : part[i];
    if (c != expected[i]) return false;
  }
  return true;
}

std::string in_worktree(std::string_view agent_id) {
  return " in the worktree of agent " + std::string(agent_id);
}

}  // namespace

Result<std::string, std::string> worktree_file_path(std::string_view agent_id,
                                                    const std::filesystem::path& worktree,
                                                    std::string_view name) {
  // Both sides of the comparison below are normalized first, because lexically_relative matches
  // element by element and does not resolve dots itself.
  const std::filesystem::path root = worktree.lexically_normal();
  const std::filesystem::path named = path_from_text(name);
  // An absolute name stands alone and any other is joined to the root. Normalizing then folds the
  // dots as text: "notes/../memory.md" ends as "memory.md" under the root, whether or not "notes"
  // exists.
  const std::filesystem::path full =
      (named.is_absolute() ? named : root / named).lexically_normal();
  const std::filesystem::path inside = full.lexically_relative(root);
  const std::string quoted = "\"" + std::string(name) + "\"";
  // An empty result means that no relative path exists, as between two Windows drives; it is
  // tested first because begin() may not be dereferenced then. In a relative path between
  // normalized paths any ".." comes at the front, so the first element settles it. Whole elements
  // are compared, so a file called "..notes" is not refused.
  if (inside.empty() || *inside.begin() == "..") {
    return make_error(quoted + " is outside the worktree of agent " + std::string(agent_id) + " (" +
                      display_path_text(worktree) + "); name the file relative to that directory");
  }
  std::string path;
  for (const std::filesystem::path& part : inside) {
    const std::string text = path_text_lossy(part);
    if (text.empty() || text == ".") continue;  // a trailing separator, the worktree itself
    // Each part is tested, not just the first, so "sub/.GIT/config" is refused as well.
    if (is_git_dir_name(text)) {
      return make_error(quoted + " is one of git's own files" + in_worktree(agent_id) +
                        ", not a file of the agent");
    }
    // Joins with "/" on every platform, which is the separator write_obstacle splits on.
    path += (path.empty() ? "" : "/") + text;
  }
  // Both "" and "." arrive here: the relative path is ".", which the loop skips, so nothing was
  // appended.
  if (path.empty()) {
    return make_error(quoted + " names the worktree of agent " + std::string(agent_id) + " (" +
                      display_path_text(worktree) + "), not a file in it");
  }
  return path;
}

std::optional<std::string> write_obstacle(std::string_view agent_id,
                                          const std::filesystem::path& worktree,
                                          std::string_view path) {
  const std::vector<std::string_view> parts = split_text(path, '/');
  // `at` is the location to look up and `walked` the same steps as text for the messages. The
  // worktree directory itself is not checked; the first lookup is already one part below it.
  std::filesystem::path at = worktree;
  std::string walked;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    at /= path_from_text(parts[i]);
    walked += (walked.empty() ? "" : "/") + std::string(parts[i]);
    // The last part must be a regular file and the earlier ones directories, so the same kind can
    // be fine in one position and an obstacle in the other.
    const bool last = i + 1 == parts.size();
    // What cannot be looked at is not there; the write says why if it fails.
    const auto info = platform::file_info(at, platform::LinkMode::NoFollow);
    if (!info.ok()) return std::nullopt;
    const std::string file = "\"" + std::string(path) + "\"";
    switch (info.value().kind) {
      case platform::FileKind::Symlink:
        if (last) {
          return file + " is a symbolic link" + in_worktree(agent_id) +
                 "; nothing is written through a link";
        }
        // Returning at the first link also keeps later lookups from passing through it, since
        // NoFollow governs only the final part of the path looked up.
        return file + " goes through the symbolic link \"" + walked + "\"" + in_worktree(agent_id) +
               "; nothing is written through a link";
      case platform::FileKind::Directory:
        if (last) return file + " is a directory" + in_worktree(agent_id) + ", not a file";
        break;
      case platform::FileKind::Regular:
        if (!last) {
          return file + " cannot be written: \"" + walked + "\" is a file" + in_worktree(agent_id) +
                 ", not a directory";
        }
        break;
      case platform::FileKind::Other:
        return file + " cannot be written: \"" + walked + "\" is no regular file or directory" +
               in_worktree(agent_id);
    }
  }
  // Reached when every part exists and the last is a regular file, which a write would replace or
  // change.
  return std::nullopt;
}

}  // namespace vesk
