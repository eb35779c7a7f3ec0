// The rebase of a pull made in the object store: what a rebase's pick of each commit merges
// (the commit's parent as the base, the commit before it as ours, the commit as theirs) given
// to `git merge-tree --write-tree`, and the result written as a rebase writes it. Only merges
// that take each file whole from one side are made here; the rest go to the scratch rebase,
// whose attributes and conflict rules then decide.
#include "common/sync/store_rebase.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/sync/sync_git.h"
#include "vesk/git.h"
#include "vesk/sync_limits.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// A commit with nothing but a tree, one parent, an author and a committer, as git stores it.
struct PlainCommit {
  std::string tree;
  std::string author_name;
  std::string author_email;
  std::string author_date;  // "<seconds> <+hhmm>"
  std::string message;      // every byte after the headers
};

// The characters git strips from both ends of a name or an e-mail address it is given.
bool is_crud(unsigned char c) {
  return c <= 32 || c == '.' || c == ',' || c == ':' || c == ';' || c == '<' || c == '>' ||
         c == '"' || c == '\\' || c == '\'';
}

// Whether git writes a name or address that comes through its environment exactly as given:
// it strips crud from the ends and drops '<', '>' and line feeds anywhere.
bool written_as_given(std::string_view text) {
  return !text.empty() && !is_crud(static_cast<unsigned char>(text.front())) &&
         !is_crud(static_cast<unsigned char>(text.back())) &&
         text.find_first_of("<>\n") == std::string_view::npos;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether git gives "<seconds> <+hhmm>" back unchanged once read: no leading zero, and no
// "-0000", which it writes as "+0000".
bool date_written_as_given(std::string_view date) {
  const std::size_t blank = date.find(' ');
  if (blank == std::string_view::npos) return false;
  const std::string_view seconds = date.substr(0, blank);
  const std::string_view zone = date.substr(blank + 1);
  return all_digits(seconds) && (seconds.size() == 1 || seconds.front() != '0') &&
         zone.size() == 5 && (zone.front() == '+' || zone.front() == '-') &&
         all_digits(zone.substr(1)) && zone != "-0000";
}

// "Name <email> <seconds> <+hhmm>" into `commit`; false when git would not write it back the
// same from its parts.
bool read_author(std::string_view ident, PlainCommit& commit) {
  const std::size_t close = ident.rfind('>');
  if (close == std::string_view::npos) return false;
  const std::size_t open = ident.rfind('<', close);
  if (open == std::string_view::npos || open < 2 || ident[open - 1] != ' ' ||
      close + 2 > ident.size() || ident[close + 1] != ' ') {
    return false;
  }
  commit.author_name = ident.substr(0, open - 1);
  commit.author_email = ident.substr(open + 1, close - open - 1);
  commit.author_date = ident.substr(close + 2);
  return written_as_given(commit.author_name) && written_as_given(commit.author_email) &&
         date_written_as_given(commit.author_date);
}

// A commit's text as git stores it; nullopt unless it is a plain commit of one parent.
std::optional<PlainCommit> read_plain_commit(std::string_view raw) {
  const std::size_t end_of_headers = raw.find("\n\n");
  if (end_of_headers == std::string_view::npos) return std::nullopt;
  PlainCommit commit;
  commit.message = raw.substr(end_of_headers + 2);
  int parents = 0;
  bool author = false;
  bool committer = false;
  const std::string_view headers = raw.substr(0, end_of_headers + 1);
  for (std::size_t at = 0; at < headers.size();) {
    const std::size_t line_end = headers.find('\n', at);
    const std::string_view line = headers.substr(at, line_end - at);
    at = line_end + 1;
    if (line.starts_with("tree ") && commit.tree.empty()) {
      commit.tree = line.substr(5);
    } else if (line.starts_with("parent ")) {
      ++parents;
    } else if (line.starts_with("author ") && !author) {
      author = read_author(line.substr(7), commit);
      if (!author) return std::nullopt;
    } else if (line.starts_with("committer ") && !committer) {
      committer = true;
    } else {
      return std::nullopt;  // an encoding, a signature, or anything else a rebase may change
    }
  }
  if (commit.tree.empty() || parents != 1 || !author || !committer) return std::nullopt;
  return commit;
}

// The objects `git cat-file --batch` gave for `ids`, in order; nullopt when one is missing or
// the output cannot be read.
std::optional<std::vector<std::string>> batch_contents(std::string_view output, std::size_t count) {
  std::vector<std::string> contents;
  std::size_t at = 0;
  while (contents.size() < count) {
    // "<id> <type> <size>\n<contents>\n"
    const std::size_t line_end = output.find('\n', at);
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::string_view header = output.substr(at, line_end - at);
    const std::size_t size_at = header.rfind(' ');
    if (size_at == std::string_view::npos || !header.substr(0, size_at).ends_with(" commit")) {
      return std::nullopt;
    }
    const std::string_view size_text = header.substr(size_at + 1);
    if (!all_digits(size_text) || size_text.size() > 12) return std::nullopt;
    const std::size_t size = std::stoull(std::string(size_text));
    if (line_end + 1 + size + 1 > output.size()) return std::nullopt;
    contents.emplace_back(output.substr(line_end + 1, size));
    at = line_end + 1 + size + 1;
  }
  return contents;
}

// The tree of a merge that took every file whole from one side: `merge-tree --messages -z`
// printed the tree and nothing else, neither a conflict nor a note such as "Auto-merging".
std::optional<std::string> tree_of_plain_merge(std::string_view output) {
  const std::size_t end = output.find('\0');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  if (output.find_first_not_of('\0', end) != std::string_view::npos) return std::nullopt;
  return std::string(output.substr(0, end));
}

// A commit's message as a rebase's pick of it writes it: from its first line that holds more
// than white space (git's find_commit_subject), every byte after that as it is.
std::string_view as_picked(std::string_view message) {
  while (!message.empty()) {
    const std::size_t line_end = message.find('\n');
    const std::size_t length = line_end == std::string_view::npos ? message.size() : line_end + 1;
    if (message.substr(0, length).find_first_not_of(" \t\n\r") != std::string_view::npos) break;
    message.remove_prefix(length);
  }
  return message;
}

// The environment that gives a commit-tree the replayed commit's author and date.
EnvOverrides author_env(const PlainCommit& commit) {
  return {{"GIT_AUTHOR_NAME", commit.author_name},
          {"GIT_AUTHOR_EMAIL", commit.author_email},
          {"GIT_AUTHOR_DATE", "@" + commit.author_date}};
}

}  // namespace

std::optional<std::string> rebase_in_store(const fs::path& worktree,
                                           const std::vector<std::string>& line,
                                           const std::string& upstream) {
  if (line.empty() || line.size() > MAX_STORE_REPLAY) return std::nullopt;
  std::string ids;
  for (const std::string& id : line) ids += id + "\n";
  ids += upstream + "\n";
  const auto read = run_git_status(worktree, {"cat-file", "--batch"},
                                   {.limit = SYNC_STEP_TIMEOUT, .input = std::move(ids)});
  if (!read.ok() || read.value().exit_code != 0) return std::nullopt;
  const auto contents = batch_contents(read.value().out, line.size() + 1);
  if (!contents) return std::nullopt;
  std::vector<PlainCommit> commits;
  for (std::size_t i = 0; i < line.size(); ++i) {
    auto commit = read_plain_commit((*contents)[i]);
    if (!commit) return std::nullopt;
    commits.push_back(std::move(*commit));
  }
  const std::size_t tree_at = contents->back().find('\n');
  if (!contents->back().starts_with("tree ") || tree_at == std::string::npos) return std::nullopt;

  std::string onto = upstream;
  std::string onto_tree = contents->back().substr(5, tree_at - 5);
  for (std::size_t i = 0; i < line.size(); ++i) {
    // merge-tree merges from the two sides' merge base. The upstream and the first commit meet
    // at its parent; for each later one, a stand-in for the commit before (its tree, the
    // original before it as its parent) makes that original the base, as the rebase has it.
    std::string ours = onto;
    if (i > 0) {
      auto stand_in = run_git(worktree, {"commit-tree", onto_tree, "-p", line[i - 1], "-m", "base"},
                              {.limit = SYNC_STEP_TIMEOUT, .commit_identity = true});
      if (!stand_in.ok()) return std::nullopt;
      ours = std::move(stand_in).value();
    }
    const auto merged =
        run_git_status(worktree, {"merge-tree", "--write-tree", "--messages", "-z", ours, line[i]},
                       {.limit = SYNC_STEP_TIMEOUT});
    if (!merged.ok() || merged.value().exit_code != 0) return std::nullopt;
    auto tree = tree_of_plain_merge(merged.value().out);
    // A commit left with no change of its own is one the rebase drops.
    if (!tree || *tree == onto_tree) return std::nullopt;
    auto written = run_git(worktree, {"commit-tree", *tree, "-p", onto, "-F", "-"},
                           {.limit = SYNC_STEP_TIMEOUT,
                            .input = std::string(as_picked(commits[i].message)),
                            .env = author_env(commits[i]),
                            .commit_identity = true});
    if (!written.ok()) return std::nullopt;
    onto = std::move(written).value();
    onto_tree = std::move(*tree);
  }
  return onto;
}

}  // namespace vesk
