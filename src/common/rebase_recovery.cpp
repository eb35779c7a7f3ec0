// Finding a rebase that stopped half-way in an agent worktree, aborting it and counting the
// abort. Agent worktrees are linked worktrees, so their rebase state sits in the git
// directory that the worktree's ".git" file points to.
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "common/sync.h"
#include "common/text.h"
#include "platform/file_info.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

bool holds_rebase_state(const fs::path& git_dir) {
  return platform::path_exists(git_dir / "rebase-merge") ||
         platform::path_exists(git_dir / "rebase-apply");
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return text;
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

bool recover_interrupted_rebase(const fs::path& worktree) {
  // When ".git" is a file, the paths under it simply do not exist.
  const bool direct = holds_rebase_state(worktree / ".git");
  const bool linked = linked_rebase_in_progress(worktree);
  if (!direct && !linked) return false;

  (void)run_git({"-C", display_path_text(worktree), "rebase", "--abort"}, std::nullopt,
                SYNC_QUICK_TIMEOUT);
  // Counted whether or not the abort worked: a state that stays is counted again next time.
  count_recovered_abort();
  return true;
}

bool linked_rebase_in_progress(const fs::path& worktree) {
  const fs::path pointer = worktree / ".git";
  const auto info = platform::file_info(pointer, platform::LinkMode::Follow);
  if (!info.ok() || info.value().kind != platform::FileKind::Regular) return false;

  const auto text = read_whole_file(pointer);
  if (!text || !is_valid_utf8(*text)) return false;

  constexpr std::string_view prefix = "gitdir:";
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Trimming also drops the carriage return of a CRLF line end.
    const std::string line = trim_white_space(rest.substr(0, end));
    if (line.starts_with(prefix)) {
      const std::string git_dir = trim_white_space(std::string_view(line).substr(prefix.size()));
      // An empty pointer names no directory; taken as written it would mean the current one.
      // A relative path is used as written, not resolved against the worktree.
      if (!git_dir.empty() && holds_rebase_state(path_from_utf8(git_dir))) return true;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

void count_recovered_abort() {
  SyncSettings settings = load_sync_settings();
  if (settings.recovered_aborts < std::numeric_limits<std::uint32_t>::max()) {
    ++settings.recovered_aborts;
  }
  (void)save_sync_settings(settings);
}

}  // namespace vesk
