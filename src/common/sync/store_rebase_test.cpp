// The rebase in the object store gives the very commits the scratch rebase makes (the same
// ids: trees, authors, dates, messages, committer), and declines whatever it cannot give so:
// a file both sides changed, a conflict, a commit left with no change, an author git would
// write otherwise, a signed commit, more commits than it replays.
#include "common/sync/store_rebase.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "common/sync/scratch_rebase.h"
#include "support/sync_machine.h"
#include "support/sync_repos.h"
#include "support/test_support.h"
#include "vesk/agent_lock.h"
#include "vesk/tracked/commit.h"

namespace vesk {
namespace {

// Every scene uses this one agent: its worktree, its branch and the lock taken for the scratch
// rebase are all found by this name.
constexpr const char* AGENT = "brisk";

// One commit of a case: files written (or removed, with no contents), by an author.
struct Change {
  std::string path;
  std::optional<std::string> contents;  // nullopt: removed
};
// Most cases fill these members by position, so their order matters: a member put in the middle
// would shift the message, author and date of the cases below.
struct PlannedCommit {
  std::vector<Change> changes;
  std::string message = "a change\n";
  std::string author = "Ann Example <ann@example.invalid>";
  std::string date = "1700000000 +0100";
  // A setting can change what git stores. With i18n.commitEncoding=ISO-8859-1 the commit gets an
  // encoding header, which the store rebase does not accept.
  std::vector<std::string> config = {};  // `git -c` settings for the commit
  // The author line as stored, written over the one git made (which git would not write so).
  std::string stored_author = "";
};

// Makes the commit through git first, then, when a stored author is planned, replaces it with a
// hand-written copy, because git would tidy such an author line if it were given as an option.
void make_commit(const fs::path& dir, const PlannedCommit& planned) {
  for (const Change& change : planned.changes) {
    // Empty contents still write a file; only nullopt removes one.
    if (change.contents) {
      fs::create_directories((dir / change.path).parent_path());
      test::write_file(dir / change.path, *change.contents);
      test::git_ok(dir, {"add", "--", change.path});
    } else {
      test::git_ok(dir, {"rm", "-q", "--", change.path});
    }
  }
  const test::TempDir temp;
  const fs::path message = temp.path() / "message.txt";
  test::write_file(message, planned.message);
  std::vector<std::string> commit;
  for (const std::string& setting : planned.config) commit.insert(commit.end(), {"-c", setting});
  // Verbatim clean-up keeps leading blank lines, trailing spaces and a missing last line feed.
  // Without it git would tidy the message, and the awkward messages of the cases would no longer
  // be tested.
  commit.insert(commit.end(),
                {"commit", "-q", "--allow-empty-message", "--cleanup=verbatim", "--author",
                 planned.author, "--date", planned.date, "-F", message.string()});
  test::git_ok(dir, commit);
  if (planned.stored_author.empty()) return;
  const std::string made = test::git_ok(dir, {"cat-file", "commit", "HEAD"});
  std::string raw;
  // Each line is copied with its line feed put back, and any line starting with "author " is
  // replaced, in the message too. A planned message used with a stored author must therefore have
  // no such line.
  for (std::string_view line : split_text(made, '\n')) {
    raw += (line.starts_with("author ") ? "author " + planned.stored_author : std::string(line)) +
           "\n";
  }
  const fs::path object = temp.path() / "commit.txt";
  test::write_file(object, raw);
  // Only the commit HEAD names is swapped. The copy has the same tree and parent, so the index and
  // the worktree still match it.
  test::git_ok(dir, {"update-ref", "HEAD",
                     test::git_ok(dir, {"hash-object", "-t", "commit", "-w", object.string()})});
}

// Two machines sharing a base of many files; the first pushes `upstream`, the second commits
// `local` on top of the base and fetches. The second's worktree, local tip and upstream.
struct Scene {
  // The remote is declared before the machines because both are built from it.
  test::SyncRemote remote;
  test::SyncMachine a{remote};
  test::SyncMachine b{remote};
  fs::path dir;
  std::string local_tip;
  std::string upstream;
  std::vector<std::string> line;  // the local commits, oldest first

  Scene(const std::vector<PlannedCommit>& upstream_commits,
        const std::vector<PlannedCommit>& local_commits) {
    const std::string branch = agent_branch(AGENT);
    {
      const auto on = a.use();
      const fs::path base = a.worktree(AGENT);
      fs::create_directories(base / "many");
      for (int i = 0; i < 50; ++i) {
        test::write_file(base / "many" / ("file" + std::to_string(i) + ".md"), "same\n");
      }
      test::write_file(base / "notes.md", "start\n");
      test::write_file(base / "memory.json", "{\"k\": 0}\n");
      // No other file of the base has these contents, so a commit that removes this file and adds
      // "new name.txt" with the same text is an exact rename to git.
      test::write_file(base / "old name.txt", "moving\n");
      test::git_ok(base, {"add", "-A"});
      test::git_ok(base, {"commit", "-q", "-m", "base"});
      test::git_ok(base, {"push", "-q", "origin", branch});
      // These commits stay unpushed until the second machine has made its own. The branch on the
      // remote is then still the bare base when that machine resets to it, which makes the two
      // sides diverge from there.
      for (const PlannedCommit& planned : upstream_commits) make_commit(base, planned);
    }
    const auto on = b.use();
    dir = b.worktree(AGENT);
    test::git_ok(dir, {"fetch", "-q", "origin", branch});
    test::git_ok(dir, {"reset", "-q", "--hard", "origin/" + branch});
    for (const PlannedCommit& planned : local_commits) make_commit(dir, planned);
    {
      const auto on_a = a.use();
      test::git_ok(a.worktree(AGENT), {"push", "-q", "origin", branch});
    }
    // The second fetch brings in the first machine's commits, so the remote-tracking branch read
    // below is the diverged upstream and no longer the base.
    test::git_ok(dir, {"fetch", "-q", "origin", branch});
    local_tip = test::git_ok(dir, {"rev-parse", "HEAD"});
    upstream = test::git_ok(dir, {"rev-parse", "refs/remotes/origin/" + branch});
    // Leaves out what upstream already holds and lists the rest oldest first, the order in which
    // rebase_in_store replays a line.
    const std::string listed =
        test::git_ok(dir, {"rev-list", "--reverse", upstream + ".." + local_tip});
    for (std::string_view id : split_text(listed, '\n')) {
      if (!id.empty()) line.emplace_back(id);
    }
  }

  // Adds objects but moves no branch, so in_scratch can run afterwards on the same scene and start
  // from the same local tip.
  std::optional<std::string> in_store() const {
    const auto on = b.use();
    return rebase_in_store(dir, line, upstream);
  }
  // Holds the agent's lock until it returns. A failed rebase is reported without ending the test
  // and gives an empty string, which cannot equal a commit id.
  std::string in_scratch() const {
    const auto on = b.use();
    auto lock = AgentLock::acquire(test::agent_id(AGENT));
    EXPECT_TRUE(lock.ok() && lock.value().has_value());
    auto rebased =
        rebase_in_scratch(dir, agent_branch(AGENT), local_tip, upstream, ScratchCheckout::Full);
    EXPECT_TRUE(rebased.ok()) << (rebased.ok() ? "" : rebased.error().stderr_text);
    return rebased.ok() ? rebased.value().commit : "";
  }
};

// Touches no file that the local commits paired with it change. Each merge can then take its files
// whole from one side, so a refusal in such a case comes from the local commits and not from the
// merge.
const PlannedCommit UPSTREAM_ELSEWHERE = {
    {{"memory.json", "{\"k\": \"a\"}\n"}, {"from-a.md", "a\n"}}};

TEST(StoreRebase, GivesTheVeryCommitsOfTheScratchRebase) {
  struct Case {
    const char* name;
    std::vector<PlannedCommit> upstream;
    std::vector<PlannedCommit> local;
  };
  const std::vector<Case> cases = {
      {"one commit each side", {UPSTREAM_ELSEWHERE}, {{{{"notes.md", "start\nfrom b\n"}}}}},
      {"a line of commits with a rename, a removal and awkward messages",
       {UPSTREAM_ELSEWHERE, {{{"many/file3.md", "changed by a\n"}}, "a second\n"}},
       {{{{"new name.txt", "moving\n"}, {"old name.txt", std::nullopt}},
         "renamed\n\n# not a comment to git here\ntrailing space   \n\n\n"},
        {{{"many/file7.md", std::nullopt}},
         "no line feed at the end",
         "Zoë Ünicode <zoe@example.invalid>",
         "1600000000 -0130"},
        {{{"b-only.md", "b\n"}}, "\n\nleading blank lines\n"},
        {{{"notes.md", "start\nfrom b\n"}},
         "fourth\n",
         "Ann Example <ann@example.invalid>",
         "1700000500 +0000"}}},
      {"both sides add the same file alike",
       {{{{"same.md", "alike\n"}, {"from-a.md", "a\n"}}}},
       {{{{"same.md", "alike\n"}, {"from-b.md", "b\n"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene(c.upstream, c.local);
    // Makes sure the scene really listed every planned commit before the two rebases are compared.
    ASSERT_EQ(scene.line.size(), c.local.size());
    const std::optional<std::string> store = scene.in_store();
    ASSERT_TRUE(store.has_value());
    const std::string scratch = scene.in_scratch();
    EXPECT_EQ(*store, scratch);
    // Equal ids alone would not show that the line kept its length; this checks that no commit was
    // dropped or added on top of upstream.
    EXPECT_EQ(test::git_ok(scene.dir, {"rev-list", "--count", scene.upstream + ".." + *store}),
              std::to_string(c.local.size()));
  }
}

// `count` commits of this machine's, each adding a file of its own.
std::vector<PlannedCommit> many_commits(std::size_t count) {
  std::vector<PlannedCommit> commits;
  for (std::size_t i = 0; i < count; ++i) {
    // Numbering starts at 0, so five commits add from-b-0.md to from-b-4.md. No two touch the same
    // file, which leaves their number as the only reason to decline them.
    commits.push_back({{{"from-b-" + std::to_string(i) + ".md", "b\n"}}});
  }
  return commits;
}

TEST(StoreRebase, DeclinesWhatItCannotGiveAsTheRebaseWould) {
  struct Case {
    const char* name;
    std::vector<PlannedCommit> upstream;
    std::vector<PlannedCommit> local;
  };
  // The cases stop at different steps. The commit that only adds same.md merges to the tree
  // upstream already has. "Bob Jr." ends in a dot, which git strips from a name, and "-0000" would
  // come back as "+0000". The encoding header fails while the commit is read, and five commits are
  // refused before any git runs.
  const std::vector<Case> cases = {
      {"both sides changed one file",
       {{{{"notes.md", "start\nfrom a\n"}}}},
       {{{{"notes.md", "start\nfrom b\n"}}}}},
      {"a conflict",
       {{{{"memory.json", "{\"k\": \"a\"}\n"}}}},
       {{{{"memory.json", "{\"k\": \"b\"}\n"}}}}},
      {"a commit left with no change of its own",
       {{{{"same.md", "alike\n"}}}},
       {{{{"same.md", "alike\n"}}}}},
      {"an author git would write without its last dot",
       {UPSTREAM_ELSEWHERE},
       {{.changes = {{"from-b.md", "b\n"}},
         .stored_author = "Bob Jr. <bob@example.invalid> 1700000000 +0100"}}},
      {"a date git would write otherwise",
       {UPSTREAM_ELSEWHERE},
       {{.changes = {{"from-b.md", "b\n"}},
         .stored_author = "Ann Example <ann@example.invalid> 1700000000 -0000"}}},
      {"a commit with a header of its own",
       {UPSTREAM_ELSEWHERE},
       {{{{"from-b.md", "b\n"}},
         "m\n",
         "Ann Example <ann@example.invalid>",
         "1700000000 +0100",
         {"i18n.commitEncoding=ISO-8859-1"}}}},
      {"more commits than it replays", {UPSTREAM_ELSEWHERE}, many_commits(MAX_STORE_REPLAY + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Scene scene(c.upstream, c.local);
    // Only the refusal is checked, so the scratch rebase is not run for these scenes.
    EXPECT_EQ(scene.in_store(), std::nullopt);
  }
}

}  // namespace
}  // namespace vesk
