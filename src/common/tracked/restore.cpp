// Restoring an earlier version of an agent's files: find the version, read what the worktree
// and the last commit hold, refuse anything that would lose the user's text, then write and
// commit.
#include "common/tracked/restore.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "common/file_history.h"
#include "common/literal_paths.h"
#include "common/tracked/worktree_file.h"
#include "platform/file_io.h"
#include "vesk/atomic_file.h"
#include "vesk/data_home.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/stamp.h"
#include "vesk/timestamp.h"
#include "vesk/tracked/locks.h"

namespace vesk {
namespace {

// Limits a single git run in read_git, not the restore as a whole. plan_file alone makes up to
// three such runs per file, so a restore of many files may take far longer than this.
constexpr std::chrono::seconds RESTORE_GIT_TIMEOUT{10};
// How many files restore_subject names before it counts the rest: five restored files give three
// names and "and 2 more".
constexpr std::size_t NAMED_FILES = 3;

RestoreError error_of(RestoreError::Kind kind, std::string text) { return {kind, std::move(text)}; }

// For git runs that went wrong, as opposed to a choice that matches nothing: the kind is Failed,
// and the text goes through TrackedError so that it reads like the other errors of tracked files.
RestoreError git_error(std::string_view what, const GitError& error) {
  return error_of(RestoreError::Kind::Failed,
                  std::string(what) + ": " + tracked_error_from_git(error).display());
}

// A git that reads, its output as bytes; a non-zero exit is a failure.
Result<std::string, GitError> read_git(const std::filesystem::path& worktree, const GitArgs& args) {
  // `git status` may otherwise take the index lock to save a refreshed index, and a run that
  // merely reads has no need of it.
  auto run = run_git_status(
      worktree, args,
      {.limit = RESTORE_GIT_TIMEOUT, .env = literal_paths_env(), .no_optional_locks = true});
  if (!run.ok()) return make_error(std::move(run).error());
  // run_git_status succeeds once git has run, whatever its exit code, so the code is checked
  // separately. Callers such as named_commit rely on this to see that git rejected a name.
  if (run.value().exit_code != 0) return make_error(GitError::non_zero(run.value().err));
  return std::move(run.value().out);
}

// rev-parse ends the id it prints with a newline, which must go before the id is passed on as an
// argument. Line ends inside the text stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// One entry of a tree, as `git ls-tree` lists it.
struct TreeEntry {
  std::string mode;  // "100644", "100755", "120000" for a link, "040000" for a tree, ...
  std::string type;  // "blob", "tree", "commit"
  // Names the blob's contents, so equal ids in two trees mean equal committed bytes. plan_file
  // uses this to compare a version with HEAD without reading both.
  std::string id;
};

// The type alone is not enough: a symbolic link is a "blob" too and differs from a file only by
// its mode, 120000.
bool is_file_entry(const TreeEntry& entry) {
  return entry.type == "blob" && (entry.mode == "100644" || entry.mode == "100755");
}

// The entries for `paths` in the tree of `commit`; a path the tree lacks has none.
Result<std::map<std::string, TreeEntry>, GitError> tree_entries(
    const std::filesystem::path& worktree, std::string_view commit,
    const std::vector<std::string>& paths) {
  // --full-tree makes the paths count from the root of the tree, whatever directory git runs in.
  // -z prints names unquoted, so they compare equal to the paths passed in. Without -r a directory
  // yields its own "tree" entry, which plan_file then refuses by name.
  GitArgs args = {"ls-tree", "-z", "--full-tree", "--end-of-options", std::string(commit), "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto listed = read_git(worktree, args);
  if (!listed.ok()) return make_error(std::move(listed).error());
  std::map<std::string, TreeEntry> entries;
  // "<mode> SP <type> SP <id> TAB <path> NUL"
  for (std::string_view line : split_text(listed.value(), '\0')) {
    // The first tab ends the metadata; later tabs and any spaces belong to the path. An empty
    // piece after the last NUL has no tab and is skipped here.
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::vector<std::string_view> fields = split_text(line.substr(0, tab), ' ');
    if (fields.size() != 3) continue;
    entries[std::string(line.substr(tab + 1))] = {std::string(fields[0]), std::string(fields[1]),
                                                  std::string(fields[2])};
  }
  return entries;
}

// Paths whose worktree state holds text the last commit lacks: edited, staged, untracked or
// ignored. A file only deleted from the worktree holds nothing that a restore would lose.
Result<std::vector<std::string>, GitError> paths_with_edits(const std::filesystem::path& worktree,
                                                            const std::vector<std::string>& paths) {
  // --untracked-files=all lists single files where git would otherwise fold a new directory into
  // one "dir/" entry. mark_replaced_edits looks for exact file paths, so a folded entry would hide
  // the edits inside it.
  GitArgs args = {"status", "--porcelain", "-z", "--ignored", "--untracked-files=all", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto listed = read_git(worktree, args);
  if (!listed.ok()) return make_error(std::move(listed).error());
  std::vector<std::string> edited;
  const std::vector<std::string_view> fields = split_text(listed.value(), '\0');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    // The shortest real entry is two state letters, a space and a one-character name. The empty
    // piece after the final NUL is dropped here, which also keeps substr and state[0] in range.
    if (field.size() < 4) continue;
    const std::string_view state = field.substr(0, 2);
    // A rename or copy names its source in the next field.
    if (state[0] == 'R' || state[0] == 'C') ++i;
    if (state == " D" || state == "D ") continue;
    edited.emplace_back(field.substr(3));
  }
  return edited;
}

// How a chosen version names itself in messages: "1a2b3c4 (laptop, 2025-03-04T05:06:07Z)".
std::string version_words(const PayloadCommit& commit) {
  // A commit without the machine trailer gives just its id and time: "1a2b3c4
  // (2025-03-04T05:06:07Z)".
  const auto machine = commit.trailer(STAMP_MACHINE_KEY);
  return commit.short_id + " (" + (machine ? *machine + ", " : std::string()) + commit.time + ")";
}

// A clause without a final stop, meant to follow "; " at the end of a longer message.
std::string log_hint(std::string_view agent_id, std::string_view path) {
  return "\"vesk log --agent " + std::string(agent_id) + " " + std::string(path) +
         "\" lists its versions";
}

// The commit of the agent's branch that a version choice names for one file, and the text
// for a file that this version does not hold.
struct FoundVersion {
  // A version is found even when its commit deleted the file; plan_file discovers that from the
  // tree. The reason differs with the way the version was chosen, so the finder words absent_text
  // in advance and plan_file shows it if the path is missing.
  PayloadCommit commit;
  std::string absent_text;
};

// The commit a name given by the user resolves to.
Result<PayloadCommit, RestoreError> named_commit(std::string_view agent_id,
                                                 const std::filesystem::path& worktree,
                                                 const std::string& name, std::string_view path) {
  // "^{commit}" peels an annotated tag to its commit and makes a name for a tree or a blob fail.
  // --verify demands exactly one object, so an ambiguous abbreviation fails as well and gets the
  // message below.
  auto resolved = read_git(
      worktree, {"rev-parse", "--verify", "--quiet", "--end-of-options", name + "^{commit}"});
  // An empty name is refused whatever git answered, because the query then consists of the suffix
  // alone.
  if (name.empty() || !resolved.ok()) {
    return make_error(error_of(RestoreError::Kind::NoVersion,
                               "\"" + name + "\" names no commit known to agent " +
                                   std::string(agent_id) + " (an abbreviated id must name one); " +
                                   log_hint(agent_id, path)));
  }
  // The name has resolved by now, so a failure here is a git problem and is reported as Failed,
  // not as NoVersion.
  auto commit = read_commit(worktree, trimmed(resolved.value()));
  if (!commit.ok()) return make_error(git_error("cannot read commit " + name, commit.error()));
  return std::move(commit).value();
}

// Takes the named commit itself, even if it did not change the file: its tree holds the file as it
// stood then. The report therefore shows the commit the user named, not the last one that touched
// the path.
FoundVersion from_commit(const PayloadCommit& commit, std::string_view path) {
  return {commit, "\"" + std::string(path) + "\" is not in commit " + version_words(commit) +
                      "; restore brings back a file's contents and deletes no file"};
}

// The newest commit of the branch, first parents only, at or before `time`.
Result<std::optional<std::string>, RestoreError> commit_as_of(
    std::string_view agent_id, const std::filesystem::path& worktree,
    std::chrono::system_clock::time_point time) {
  // Each line is "<id> <committer time in seconds>", from the branch's tip backwards.
  // --first-parent stays on the branch's own line, so commits brought in through a merge's other
  // parents are not candidates.
  auto listed = read_git(worktree, {"log", "--first-parent", "--format=%H %ct", "--end-of-options",
                                    agent_branch(agent_id), "--"});
  if (!listed.ok()) {
    return make_error(
        git_error("cannot read the history of agent " + std::string(agent_id), listed.error()));
  }
  // Git records whole seconds, so the fraction is dropped: a commit made in the same second as
  // `time` counts as made by then.
  const long long limit =
      std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  for (std::string_view line : split_text(listed.value(), '\n')) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    long long seconds = 0;
    try {
      // std::stoll throws on text that is no number or does not fit; such a line is passed over
      // and the search goes on.
      seconds = std::stoll(std::string(line.substr(space + 1)));
    } catch (const std::exception&) {
      continue;
    }
    // The first match from the tip wins. With commits at 300, 200 and 100 and a limit of 250, the
    // one at 200 is taken. If clocks disagreed and the order is 300, 90, 120, a limit of 150 takes
    // the one at 90, since it is later in the history.
    if (seconds <= limit) return std::optional<std::string>(std::string(line.substr(0, space)));
  }
  // Success with no value means that the history was read but holds nothing that old;
  // choose_version turns it into NoVersion.
  return std::optional<std::string>();
}

// Searches back from the `as_of` commit for the last change to this file. If `as_of` is the fifth
// commit and the file last changed in the third, the third is reported; the file's contents are
// the same in both.
Result<FoundVersion, RestoreError> as_of_time(std::string_view agent_id,
                                              const std::filesystem::path& worktree,
                                              const std::string& as_of,
                                              std::chrono::system_clock::time_point time,
                                              std::string_view path) {
  auto versions = read_file_versions(worktree, as_of, {std::string(path)}, {{}, {}, 1});
  if (!versions.ok()) {
    return make_error(
        git_error("cannot read the versions of " + std::string(path), versions.error()));
  }
  // No commit up to `as_of` touched the path, which differs from a file deleted by then: a
  // deletion is itself a change and is found below.
  if (versions.value().empty()) {
    return make_error(error_of(RestoreError::Kind::NoVersion,
                               "\"" + std::string(path) + "\" was not yet in agent " +
                                   std::string(agent_id) + "'s files at " + format_timestamp(time) +
                                   " (as of commit " + as_of.substr(0, 7) + ", the newest then); " +
                                   log_hint(agent_id, path)));
  }
  // The commit is moved out of the list first, so the text below must read found.commit and not
  // the list's entry.
  FoundVersion found{std::move(versions.value().front().commit), {}};
  found.absent_text = "\"" + std::string(path) + "\" was deleted by commit " +
                      version_words(found.commit) + ", the last change to it by then; " +
                      log_hint(agent_id, path);
  return found;
}

// Searches from the branch's tip for a change made on that machine, so later changes from other
// machines do not matter. A machine name that no commit carries ends in the same NoVersion as a
// machine that never changed this file.
Result<FoundVersion, RestoreError> from_machine(std::string_view agent_id,
                                                const std::filesystem::path& worktree,
                                                const std::string& machine, std::string_view path) {
  auto versions = read_file_versions(worktree, agent_branch(agent_id), {std::string(path)},
                                     {machine, std::nullopt, 1});
  if (!versions.ok()) {
    return make_error(
        git_error("cannot read the versions of " + std::string(path), versions.error()));
  }
  if (versions.value().empty()) {
    return make_error(error_of(RestoreError::Kind::NoVersion,
                               "no commit of agent " + std::string(agent_id) + " made on " +
                                   machine + " changed \"" + std::string(path) + "\"; " +
                                   log_hint(agent_id, path)));
  }
  FoundVersion found{std::move(versions.value().front().commit), {}};
  found.absent_text = "the newest commit made on " + machine + " that changed \"" +
                      std::string(path) + "\", " + version_words(found.commit) +
                      ", deleted it; name an older version by its commit";
  return found;
}

// What one file's restore will do, decided before anything is written.
struct Plan {
  RestoredFile file;
  std::string contents;                 // the version, as a checkout would write it
  // Kept for two uses: to decide whether a write is needed, and to undo it in write_plans. An
  // empty string is an existing empty file, while nullopt means there was no file to read.
  std::optional<std::string> previous;  // the worktree's file before, when there was one
  // False when the worktree already holds exactly these bytes. The file is then neither checked
  // for edits nor written, though it may still need a commit.
  bool write = false;
};

// The worktree paths the request names, each once, every one a file the restore may write.
Result<std::vector<std::string>, RestoreError> restore_paths(std::string_view agent_id,
                                                             const std::filesystem::path& worktree,
                                                             const RestoreRequest& request) {
  // Also guarantees that the list returned is not empty, which plan_restore relies on when it
  // calls front().
  if (request.files.empty()) {
    return make_error(error_of(RestoreError::Kind::BadName, "no file named to restore"));
  }
  std::vector<std::string> paths;
  for (const std::string& name : request.files) {
    auto path = worktree_file_path(agent_id, worktree, name);
    if (!path.ok()) return make_error(error_of(RestoreError::Kind::BadName, path.error()));
    // Compared after the name has been resolved, so two spellings of one file that resolve to the
    // same path give one entry, at the place of the first. A duplicate would be planned and
    // written twice.
    if (std::find(paths.begin(), paths.end(), path.value()) == paths.end()) {
      paths.push_back(std::move(path).value());
    }
  }
  for (const std::string& path : paths) {
    if (auto obstacle = write_obstacle(agent_id, worktree, path)) {
      return make_error(error_of(RestoreError::Kind::BadName, std::move(*obstacle)));
    }
  }
  return paths;
}

// What the request's version choice resolves to once for all files: the commit a name gives,
// or the branch's commit as of a time; a machine is looked up per file.
struct ChosenVersion {
  // At most one of the two is set. Neither is set for FromMachine, and find_version takes that as
  // its sign to search by machine.
  std::optional<PayloadCommit> named;
  std::optional<std::string> as_of;
};

// Runs once per request, so files restored as of a time are all looked up from the same commit.
// `first_path` serves just to fill in the log hint of an error message.
Result<ChosenVersion, RestoreError> choose_version(std::string_view agent_id,
                                                   const std::filesystem::path& worktree,
                                                   const RestoreRequest& request,
                                                   std::string_view first_path) {
  ChosenVersion chosen;
  if (const auto* from = std::get_if<FromCommit>(&request.version)) {
    auto found = named_commit(agent_id, worktree, from->commit, first_path);
    if (!found.ok()) return make_error(std::move(found).error());
    chosen.named = std::move(found).value();
  }
  if (const auto* at = std::get_if<AsOfTime>(&request.version)) {
    auto found = commit_as_of(agent_id, worktree, at->time);
    if (!found.ok()) return make_error(std::move(found).error());
    if (!found.value()) {
      return make_error(error_of(RestoreError::Kind::NoVersion, "agent " + std::string(agent_id) +
                                                                    " has no commit at or before " +
                                                                    format_timestamp(at->time)));
    }
    chosen.as_of = *found.value();
  }
  return chosen;
}

Result<FoundVersion, RestoreError> find_version(std::string_view agent_id,
                                                const std::filesystem::path& worktree,
                                                const RestoreRequest& request,
                                                const ChosenVersion& chosen,
                                                const std::string& path) {
  // `chosen` must come from the same request: as_of is set for AsOfTime alone, so that std::get
  // cannot throw, and the last one relies on both members being empty for FromMachine. Another
  // alternative in VersionChoice needs its own branch here, or the last std::get throws.
  if (chosen.named) return from_commit(*chosen.named, path);
  if (chosen.as_of) {
    return as_of_time(agent_id, worktree, *chosen.as_of, std::get<AsOfTime>(request.version).time,
                      path);
  }
  return from_machine(agent_id, worktree, std::get<FromMachine>(request.version).machine, path);
}

// What a tree entry that is no plain file is, in a message.
std::string entry_words(const TreeEntry& entry) {
  // The mode comes first because a link's type is "blob". The last line covers a submodule, whose
  // entry has the type "commit".
  if (entry.mode == "120000") return "symbolic link";
  if (entry.type == "tree") return "directory";
  return entry.type;
}

// One file's plan: its contents in the found version, what the worktree holds now, and what
// writing it will mean against the last commit.
Result<Plan, RestoreError> plan_file(const std::filesystem::path& worktree, FoundVersion found,
                                     const std::string& path) {
  // The commit's full tree is asked, not its changes, so this works for a commit that left the
  // file alone. Nothing in this function writes.
  auto entries = tree_entries(worktree, found.commit.id, {path});
  if (!entries.ok()) return make_error(git_error("cannot read " + path, entries.error()));
  const auto entry = entries.value().find(path);
  if (entry == entries.value().end()) {
    return make_error(error_of(RestoreError::Kind::NoVersion, found.absent_text));
  }
  if (!is_file_entry(entry->second)) {
    return make_error(
        error_of(RestoreError::Kind::NoVersion,
                 "\"" + path + "\" is no file in commit " + version_words(found.commit) +
                     " but a " + entry_words(entry->second) + "; restore brings back files only"));
  }
  // --filters applies the conversions of a checkout, such as line endings, so the bytes can be
  // compared with the worktree's file. An object id carries no path, so --path tells git whose
  // attributes to use.
  auto contents = read_git(worktree, {"cat-file", "--filters", "--path=" + path, entry->second.id});
  if (!contents.ok()) return make_error(git_error("cannot read " + path, contents.error()));
  Plan plan;
  plan.file.path = path;
  // Moves the commit out of `found`, so this must come after the messages above that still read
  // it.
  plan.file.version = std::move(found.commit);
  plan.contents = std::move(contents).value();
  auto previous = platform::read_whole_file(worktree / path_from_text(path));
  if (previous.ok()) plan.previous = std::move(previous).value();
  // A missing file needs a write even if the version is empty; an existing empty file equals an
  // empty version and needs none.
  plan.write = !plan.previous || *plan.previous != plan.contents;

  auto head = tree_entries(worktree, "HEAD", {path});
  if (!head.ok()) return make_error(git_error("cannot read " + path, head.error()));
  const auto in_head = head.value().find(path);
  // Compares blob ids, so uncommitted edits in the worktree play no part: the question is whether
  // a commit would have anything new to record for this file.
  const bool committed = in_head != head.value().end() && in_head->second.id == entry->second.id;
  // Say the version is X. If HEAD holds Y, the outcome is Restored, even when the worktree already
  // has X and write is false, since the commit is still due. If HEAD holds X, an edited worktree
  // gives BackToLastCommit and an unchanged one AlreadyThere.
  plan.file.outcome = !committed   ? RestoreOutcome::Restored
                      : plan.write ? RestoreOutcome::BackToLastCommit
                                   : RestoreOutcome::AlreadyThere;
  return plan;
}

// Nothing the user wrote is overwritten without being asked for: marks the plans that would
// replace uncommitted edits, and refuses them unless the request forces.
Result<void, RestoreError> mark_replaced_edits(std::string_view agent_id,
                                               const std::filesystem::path& worktree,
                                               const RestoreRequest& request,
                                               std::vector<Plan>& plans) {
  std::vector<std::string> to_write;
  for (const Plan& plan : plans) {
    if (plan.write) to_write.push_back(plan.file.path);
  }
  // Without paths `git status` would report on the whole worktree. Returning here avoids that run
  // and leaves replaced_edits false in each plan.
  if (to_write.empty()) return {};
  auto edited = paths_with_edits(worktree, to_write);
  if (!edited.ok())
    return make_error(git_error("cannot read the worktree's state", edited.error()));
  std::vector<std::string> refused;
  for (Plan& plan : plans) {
    const auto& list = edited.value();
    // Set before the refusal is decided, so with force the flag survives into the report and tells
    // the user which edits were replaced.
    plan.file.replaced_edits =
        plan.write && std::find(list.begin(), list.end(), plan.file.path) != list.end();
    if (plan.file.replaced_edits) refused.push_back(plan.file.path);
  }
  // Reached after the loop has seen all plans, so the message lists each affected file at once and
  // not just the first.
  if (!refused.empty() && !request.force) {
    return make_error(error_of(
        RestoreError::Kind::UncommittedEdits,
        comma_joined(refused) + (refused.size() == 1 ? " has" : " have") +
            " uncommitted edits in the worktree of agent " + std::string(agent_id) +
            " that the restore would overwrite; commit them first (\"vesk commit --agent " +
            std::string(agent_id) + " " + refused.front() +
            "\"), or restore with --force to replace them"));
  }
  return {};
}

// The deciding half of a restore: it reads and refuses, and leaves writing to write_plans. An
// error for any one file ends the whole request while the worktree is still untouched.
Result<std::vector<Plan>, RestoreError> plan_restore(std::string_view agent_id,
                                                     const std::filesystem::path& worktree,
                                                     const RestoreRequest& request) {
  auto paths = restore_paths(agent_id, worktree, request);
  if (!paths.ok()) return make_error(std::move(paths).error());
  const auto chosen = choose_version(agent_id, worktree, request, paths.value().front());
  if (!chosen.ok()) return make_error(chosen.error());
  std::vector<Plan> plans;
  for (const std::string& path : paths.value()) {
    auto found = find_version(agent_id, worktree, request, chosen.value(), path);
    if (!found.ok()) return make_error(std::move(found).error());
    auto plan = plan_file(worktree, std::move(found).value(), path);
    if (!plan.ok()) return make_error(std::move(plan).error());
    plans.push_back(std::move(plan).value());
  }
  // Runs after the loop because it asks git about all files to be written in a single call, and
  // needs each plan's write flag for that.
  if (auto marked = mark_replaced_edits(agent_id, worktree, request, plans); !marked.ok()) {
    return make_error(std::move(marked).error());
  }
  return plans;
}

// Writes the planned files; on a failure puts back those already written, as they were.
Result<void, RestoreError> write_plans(const std::filesystem::path& worktree,
                                       const std::vector<Plan>& plans) {
  // Pointers into `plans`, valid because the vector is const here and does not grow.
  std::vector<const Plan*> written;
  for (const Plan& plan : plans) {
    if (!plan.write) continue;
    const std::filesystem::path target = worktree / path_from_text(plan.file.path);
    std::error_code made;
    // The return value is no help, being false for a directory that already exists, so the error
    // code decides. A failure here takes the same way out as a failed write.
    std::filesystem::create_directories(target.parent_path(), made);
    auto replaced = made ? Result<void, std::error_code>(make_error(made))
                         : write_atomic(target, plan.contents);
    if (replaced.ok()) {
      written.push_back(&plan);
      continue;
    }
    // With a.md and b.md written and c.md failing, a.md gets its old bytes back and b.md, if it
    // was new, is removed. The failed file is not in `written`. The error reported is the one that
    // stopped the write, not one from undoing.
    for (const Plan* done : written) {
      const std::filesystem::path back = worktree / path_from_text(done->file.path);
      if (done->previous) {
        (void)write_atomic(back, *done->previous);
      } else {
        std::error_code ignored;
        std::filesystem::remove(back, ignored);
      }
    }
    return make_error(error_of(RestoreError::Kind::Failed, "cannot write " + plan.file.path + ": " +
                                                               replaced.error().message() +
                                                               "; nothing was restored"));
  }
  return {};
}

}  // namespace

// Files with another outcome are left out, as they are not part of the commit.
std::string restore_subject(const std::vector<RestoredFile>& files) {
  std::vector<const RestoredFile*> restored;
  for (const RestoredFile& file : files) {
    if (file.outcome == RestoreOutcome::Restored) restored.push_back(&file);
  }
  if (restored.empty()) return "restore";
  // Looks at all restored files, not just the ones named. If the fourth of four comes from another
  // commit, the three named each carry their own id, and the subject has no common "from" at its
  // end.
  const bool one_version = std::all_of(
      restored.begin(), restored.end(),
      [&](const RestoredFile* f) { return f->version.id == restored.front()->version.id; });
  const std::size_t named = std::min(restored.size(), NAMED_FILES);
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < named; ++i) {
    parts.push_back(restored[i]->path +
                    (one_version ? std::string() : " from " + restored[i]->version.short_id));
  }
  std::string subject = "restore " + comma_joined(parts);
  // Five files from one version read "restore a.md, b.md, c.md and 2 more from 1a2b3c4".
  if (restored.size() > named) {
    subject += " and " + std::to_string(restored.size() - named) + " more";
  }
  if (one_version) subject += " from " + restored.front()->version.short_id;
  return subject;
}

Result<RestoreReport, RestoreError> restore_files(std::string_view agent_id,
                                                  const RestoreRequest& request) {
  // Held until this function returns, so the state that the plans were based on is still covered
  // by the lock during the write and the commit.
  auto lock = lock_agent(agent_id);
  if (!lock.ok()) return make_error(error_of(RestoreError::Kind::Failed, lock.error().display()));
  auto worktree = prepare_worktree_for_commit(lock.value());
  if (!worktree.ok()) {
    return make_error(error_of(RestoreError::Kind::Failed, worktree.error().display()));
  }
  // The steps must stay in this order: the plans compare with the HEAD of the prepared worktree,
  // and write_plans relies on their check for uncommitted edits.
  auto plans = plan_restore(agent_id, worktree.value(), request);
  if (!plans.ok()) return make_error(std::move(plans).error());
  if (auto written = write_plans(worktree.value(), plans.value()); !written.ok()) {
    return make_error(std::move(written).error());
  }

  RestoreReport report;
  std::vector<std::string> to_commit;
  for (Plan& plan : plans.value()) {
    // The path is copied before the next line moves plan.file away; after this loop the plans no
    // longer hold usable paths.
    if (plan.file.outcome == RestoreOutcome::Restored) to_commit.push_back(plan.file.path);
    report.files.push_back(std::move(plan.file));
  }
  // Files may have been written all the same: one with the outcome BackToLastCommit is back in
  // place but equals HEAD, so a commit would have nothing to record.
  if (to_commit.empty()) return report;
  auto committed = commit_and_sync(lock.value(), to_commit, restore_subject(report.files));
  // The written files stay in place, unlike after a failed write, since a commit alone can finish
  // the job. The separate kind NotCommitted tells callers that the worktree has changed.
  if (!committed.ok()) {
    const TrackedError& error = committed.error();
    return make_error(error_of(RestoreError::Kind::NotCommitted,
                               "wrote " + comma_joined(to_commit) +
                                   " back into the worktree of agent " + std::string(agent_id) +
                                   ", but the commit failed: " + error.display() +
                                   (error.context().empty() ? "" : " (" + error.context() + ")") +
                                   "; commit with \"vesk commit --agent " + std::string(agent_id) +
                                   " " + to_commit.front() + "\""));
  }
  report.commit = std::move(committed).value();
  return report;
}

}  // namespace vesk
