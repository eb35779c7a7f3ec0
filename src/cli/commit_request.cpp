// The checks and defaults of `vesk commit`.
#include "cli/commit_request.h"

#include <algorithm>

#include "base/text.h"
#include "vesk/path_text.h"

namespace vesk::cli {
namespace {

// Subjects stay short: the names of a few files, the count of the rest.
constexpr std::size_t NAMED_FILES = 3;

}  // namespace

std::string default_commit_subject(const std::vector<std::string>& files) {
  // Five files give three names and "and 2 more"; three or fewer are all named and the count is
  // left out. An empty list leaves just "update".
  const std::size_t named = std::min(files.size(), NAMED_FILES);
  std::string subject = "update";
  if (named > 0) subject += " " + comma_joined({files.begin(), files.begin() + named});
  if (files.size() > named) subject += " and " + std::to_string(files.size() - named) + " more";
  return subject;
}

std::optional<std::string> file_outside_worktree(std::string_view agent_id,
                                                 const std::vector<std::string>& files,
                                                 const std::filesystem::path& worktree) {
  const std::filesystem::path root = worktree.lexically_normal();
  for (const std::string& file : files) {
    const std::filesystem::path named = path_from_text(file);
    // Normalising resolves the ".." inside a name before the comparison: under /w/brisk,
    // "sub/../../x" becomes /w/x, which is "../x" from the root and so outside.
    const std::filesystem::path full =
        (named.is_absolute() ? named : root / named).lexically_normal();
    const std::filesystem::path inside = full.lexically_relative(root);
    // The relative path is empty when no path leads from one to the other, as between two Windows
    // drives. Comparing the whole first component keeps a file named "..notes" inside, while a
    // sibling directory such as /w/brisk2 comes out as "../brisk2".
    const bool outside = inside.empty() || *inside.begin() == "..";
    if (outside) {
      return "\"" + file + "\" is outside the worktree of agent " + std::string(agent_id) + " (" +
             display_path_text(worktree) +
             "); write the file there and name it relative to that directory";
    }
  }
  return std::nullopt;
}

}  // namespace vesk::cli
