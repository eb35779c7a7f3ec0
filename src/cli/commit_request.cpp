// The checks and defaults of `vesk commit`.
#include "cli/commit_request.h"

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "common/sync/sync_git.h"
#include "platform/file_info.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/tracked/git_limits.h"

namespace vesk::cli {
namespace {

// Subjects stay short: the names of a few files, the count of the rest.
constexpr std::size_t NAMED_FILES = 3;

}  // namespace

// Five files give three names and "and 2 more"; an empty list gives just "update".
std::string default_commit_subject(const std::vector<std::string>& files) {
  const std::size_t named = std::min(files.size(), NAMED_FILES);
  std::string subject = "update";
  if (named > 0) subject += " " + comma_joined({files.begin(), files.begin() + named});
  if (files.size() > named) subject += " and " + std::to_string(files.size() - named) + " more";
  return subject;
}

// Compares normalized paths by component. With worktree /w/a, "sub/../x.md" becomes /w/a/x.md and
// is inside, while "../b" becomes /w/b, whose relative form starts with "..", and is refused.
std::optional<std::string> file_outside_worktree(std::string_view agent_id,
                                                 const std::vector<std::string>& files,
                                                 const std::filesystem::path& worktree) {
  const std::filesystem::path root = worktree.lexically_normal();
  for (const std::string& file : files) {
    const std::filesystem::path named = path_from_text(file);
    const std::filesystem::path full =
        (named.is_absolute() ? named : root / named).lexically_normal();
    const std::filesystem::path inside = full.lexically_relative(root);
    // An empty result means no relative path exists, as between different roots; it must be tested
    // before the first component is read. Comparing that whole component lets a file named
    // "..notes" pass.
    const bool outside = inside.empty() || *inside.begin() == "..";
    if (outside) {
      return "\"" + file + "\" is outside the worktree of agent " + std::string(agent_id) + " (" +
             display_path_text(worktree) +
             "); write the file there and name it relative to that directory";
    }
  }
  return std::nullopt;
}

// Collects the files absent from disk, then asks git about all of them in one call. A deleted file
// that is still in the index is listed by ls-files and so accepted.
std::optional<std::string> file_not_in_worktree(std::string_view agent_id,
                                                const std::vector<std::string>& files,
                                                const std::filesystem::path& worktree) {
  const std::filesystem::path root = worktree.lexically_normal();
  std::vector<std::string> missing;  // as named by the user
  // These three fixed arguments are why file i of missing sits at args[3 + i]; adding one here
  // means changing that offset. "-z" ends names with NUL and leaves them unquoted, and "--" keeps
  // a name starting with a dash from being read as an option.
  GitArgs args = {"ls-files", "-z", "--"};
  for (const std::string& file : files) {
    const std::filesystem::path named = path_from_text(file);
    const std::filesystem::path full =
        (named.is_absolute() ? named : root / named).lexically_normal();
    std::error_code ec;
    // A link is there even when what it points at is not.
    if (platform::path_exists(full) || std::filesystem::is_symlink(full, ec)) continue;
    const auto inside = path_text(full.lexically_relative(root));
    if (!inside) continue;
    // Both lists grow together, after the last continue, so their indexes stay in step: missing
    // keeps the user's wording for the message, args the worktree-relative form git is asked
    // about.
    missing.push_back(file);
    args.push_back(slash_text(*inside));
  }
  // Without any path, ls-files would list the whole index.
  if (missing.empty()) return std::nullopt;
  const auto tracked =
      run_git(worktree, args, {.limit = PAYLOAD_GIT_TIMEOUT, .env = literal_paths_env()});
  if (!tracked.ok()) return std::nullopt;
  const std::vector<std::string> known = nul_fields(tracked.value());
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (std::find(known.begin(), known.end(), args[3 + i]) != known.end()) continue;
    return "\"" + missing[i] + "\" is not in the worktree of agent " + std::string(agent_id) +
           " (" + display_path_text(worktree) +
           "); write the file there and name it relative to that directory";
  }
  return std::nullopt;
}

}  // namespace vesk::cli
