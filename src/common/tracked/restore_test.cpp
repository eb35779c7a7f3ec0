// Tests of restoring earlier versions of an agent's files, by commit, by time and by machine,
// and of every refusal that keeps the user's text.
#include "common/tracked/restore.h"

#include <gtest/gtest.h>

#include "support/symlink.h"
#include "support/sync_machine.h"
#include "support/test_support.h"
#include "vesk/path_text.h"
#include "vesk/timestamp.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// An agent in a data home of its own, whose commits are made on a named machine at a named
// time.
class RestoreTest : public ::testing::Test {
 protected:
  // ScopedDataHome and IsolatedGitConfig are members, so both are in place before this runs. A
  // failed ASSERT here keeps the test body from running, so no test works with an empty worktree_.
  void SetUp() override {
    auto made = ensure_worktree("brisk");
    ASSERT_TRUE(made.ok());
    worktree_ = made.value();
  }

  // Writes (or, with nullopt, deletes) the file and commits it; returns the commit's id.
  std::string commit(const std::string& file, const std::optional<std::string>& text,
                     const std::string& machine, const std::string& time) {
    // Both variables hold until this function returns. The first ends up in the commit's Machine
    // trailer, the second in its time; the tests look both up again in the versions that restore
    // reports.
    test::ScopedEnv name("COMPUTERNAME", machine);
    test::ScopedEnv date("GIT_COMMITTER_DATE", time);
    if (text) {
      // Needed for names such as "dir/inner.md"; for a file at the top the parent is the worktree
      // itself and nothing is created.
      fs::create_directories((worktree_ / file).parent_path());
      test::write_file(worktree_ / file, *text);
    } else {
      // The deleted file is still named to the commit below, which is how its removal gets
      // recorded.
      fs::remove(worktree_ / file);
    }
    // Patient with a payload git stopped at its limit on a busy machine; that is not what
    // these tests are about. Each message is its own, as the patience needs.
    const auto committed =
        test::commit_payload_patiently("brisk", {file}, "write " + file + " at " + time);
    // EXPECT, as ASSERT cannot be used in a function that returns a value. After a failure the id
    // returned is just whatever HEAD names then. The error is read only when the check fails.
    EXPECT_TRUE(committed.ok()) << file << ": " << committed.error().debug();
    return head();
  }

  std::string head() const { return test::git_ok(worktree_, {"rev-parse", "HEAD"}); }
  std::string notes() const { return test::read_file(worktree_ / "notes.md"); }
  // Counts from HEAD back to the root, so the seed's commit is included.
  std::size_t commits() const {
    return std::stoul(test::git_ok(worktree_, {"rev-list", "--count", "HEAD"}));
  }

  // Restores as the machine "restorer", which no test uses for its own commits, so a restore's
  // commit never becomes the newest of "laptop" or "desk". Unlike commit(), it sets no committer
  // date: the new commit gets the clock's time, later than the times the tests ask for.
  Result<RestoreReport, RestoreError> restore(VersionChoice version,
                                              std::vector<std::string> files = {"notes.md"},
                                              bool force = false) {
    test::ScopedEnv name("COMPUTERNAME", "restorer");
    return restore_files("brisk", {std::move(files), std::move(version), force});
  }

  // Construction follows this order and destruction reverses it, so the git configuration is in
  // force before the data home exists and until it is gone.
  test::IsolatedGitConfig config_;
  test::ScopedDataHome home_;
  fs::path worktree_;
};

// Only for literals known to parse, since the result is dereferenced without a check. An offset is
// accepted, as in "10:00:00+02:00".
std::chrono::system_clock::time_point at(const char* text) { return *parse_timestamp(text); }

// Restores the older of two versions, then checks in turn the file, the report, and the history
// and status git shows, and last that a repeated restore does nothing.
TEST_F(RestoreTest, AVersionByCommitIsWrittenBackAndCommittedOnTop) {
  const std::string first =
      commit("notes.md", "laptop's notes\n", "laptop", "2025-03-04T05:00:00Z");
  const std::string second = commit("notes.md", "desk's notes\n", "desk", "2025-03-04T06:00:00Z");

  // Seven characters of the id are enough to find the commit; the report must still give the full
  // id, which is checked below.
  const auto restored = restore(FromCommit{first.substr(0, 7)});
  ASSERT_TRUE(restored.ok()) << restored.error().text;
  EXPECT_EQ(notes(), "laptop's notes\n");
  // Fatal, because the next line indexes the list.
  ASSERT_EQ(restored.value().files.size(), 1u);
  const RestoredFile& file = restored.value().files[0];
  EXPECT_EQ(file.path, "notes.md");
  EXPECT_EQ(file.outcome, RestoreOutcome::Restored);
  EXPECT_FALSE(file.replaced_edits);
  EXPECT_EQ(file.version.id, first);
  EXPECT_EQ(file.version.trailer("Machine"), "laptop");
  // The version keeps the time of the commit it came from, not the time of the restore.
  EXPECT_EQ(file.version.time, "2025-03-04T05:00:00Z");
  ASSERT_TRUE(restored.value().commit.has_value());
  // The match starts at the closing bracket, so the subject must follow it directly; what the
  // summary holds before that is not checked.
  EXPECT_NE(restored.value().commit->summary.find("] restore notes.md from " + first.substr(0, 7)),
            std::string::npos)
      << restored.value().commit->summary;

  // A new commit, stamped like any other, on top of a history left as it was.
  EXPECT_EQ(commits(), 4u);  // the seed's, two versions, the restore
  // The former tip is the parent of the restore's commit, so nothing was rewritten or dropped.
  EXPECT_EQ(test::git_ok(worktree_, {"rev-parse", "HEAD~1"}), second);
  // The file ends in a newline and the expected text does not: git_ok hands back git's output
  // without it.
  EXPECT_EQ(test::git_ok(worktree_, {"show", "HEAD:notes.md"}), "laptop's notes");
  EXPECT_NE(test::git_ok(worktree_, {"log", "-1", "--format=%b"}).find("Machine: restorer"),
            std::string::npos);
  // Empty output means the file, the index and HEAD agree, and that the restore left no stray file
  // behind.
  EXPECT_EQ(test::git_ok(worktree_, {"status", "--porcelain"}), "");

  // Asked again, nothing changes and no commit is made.
  const std::string tip = head();
  const auto again = restore(FromCommit{first});
  ASSERT_TRUE(again.ok()) << again.error().text;
  // HEAD is the restore's commit here, not the one asked for, yet the file counts as there
  // already: what matters is its contents, not which commit holds them.
  EXPECT_EQ(again.value().files[0].outcome, RestoreOutcome::AlreadyThere);
  EXPECT_FALSE(again.value().commit.has_value());
  EXPECT_EQ(head(), tip);
}

TEST_F(RestoreTest, AVersionByTimeIsTheFilesStateAtTheNewestCommitAtOrBeforeIt) {
  commit("notes.md", "one\n", "laptop", "2025-03-04T05:00:00Z");
  const std::string two = commit("notes.md", "two\n", "desk", "2025-03-04T06:00:00Z");
  commit("memory.md", "unrelated\n", "desk", "2025-03-04T07:00:00Z");
  commit("notes.md", "three\n", "laptop", "2025-03-04T08:00:00Z");

  struct Case {
    const char* time;
    std::string notes;
  };
  // The last time is 08:00:00Z once its offset is taken off, exactly when "three" was committed,
  // so it also shows that times are compared as instants and not as text.
  const Case cases[] = {
      {"2025-03-04T05:00:00Z", "one\n"},  // at the time itself
      {"2025-03-04T06:30:00Z", "two\n"},  // between commits
      {"2025-03-04T07:00:00Z", "two\n"},  // a commit that left the file alone
      {"2025-03-04T10:00:00+02:00", "three\n"},
  };
  // The cases build on each other: each starts from the file the one before left. Restores that
  // change it add commits on top, but those carry later times and so do not alter what the next
  // case finds.
  for (const Case& c : cases) {
    const auto restored = restore(AsOfTime{at(c.time)});
    ASSERT_TRUE(restored.ok()) << c.time << ": " << restored.error().text;
    EXPECT_EQ(notes(), c.notes) << c.time;
  }
  // The version is named by the commit that made it.
  const auto by_two = restore(AsOfTime{at("2025-03-04T07:30:00Z")});
  ASSERT_TRUE(by_two.ok());
  EXPECT_EQ(by_two.value().files[0].version.id, two);
  EXPECT_EQ(notes(), "two\n");

  // The seed's commit has a fixed time, 2024-01-01.
  const auto before = restore(AsOfTime{at("2023-12-31T23:59:59Z")});
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().kind, RestoreError::Kind::NoVersion);
  EXPECT_EQ(before.error().text, "agent brisk has no commit at or before 2023-12-31T23:59:59Z");
  // The only commit without a parent is the seed's; its short form is what the message quotes.
  const std::string seed =
      test::git_ok(worktree_, {"rev-list", "--max-parents=0", "--abbrev-commit", "HEAD"});
  // Between the seed's commit and the first version at 05:00: a commit exists at that time but
  // does not hold the file, which calls for a different message from the one above.
  const auto not_yet = restore(AsOfTime{at("2025-03-04T04:45:00Z")});
  ASSERT_FALSE(not_yet.ok());
  EXPECT_EQ(
      not_yet.error().text,
      "\"notes.md\" was not yet in agent brisk's files at 2025-03-04T04:45:00Z (as of commit " +
          seed + ", the newest then); \"vesk log --agent brisk notes.md\" lists its versions");
  EXPECT_EQ(notes(), "two\n");
}

// The laptop's newest commit, at 06:30, changed only memory.md, so it must be passed over for the
// one at 06:00.
TEST_F(RestoreTest, AVersionByMachineIsTheNewestThatMachineMadeOfTheFile) {
  commit("notes.md", "laptop one\n", "laptop", "2025-03-04T05:00:00Z");
  const std::string laptop = commit("notes.md", "laptop two\n", "laptop", "2025-03-04T06:00:00Z");
  commit("memory.md", "laptop's memory\n", "laptop", "2025-03-04T06:30:00Z");
  commit("notes.md", "desk\n", "desk", "2025-03-04T07:00:00Z");

  const auto restored = restore(FromMachine{"laptop"});
  ASSERT_TRUE(restored.ok()) << restored.error().text;
  EXPECT_EQ(notes(), "laptop two\n");
  EXPECT_EQ(restored.value().files[0].version.id, laptop);

  // The restore itself was made on another machine: the desk's newest is still its own.
  const auto back = restore(FromMachine{"desk"});
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(notes(), "desk\n");

  // "lap" is the beginning of "laptop": a machine's name has to match whole.
  const auto nowhere = restore(FromMachine{"lap"});
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().text,
            "no commit of agent brisk made on lap changed \"notes.md\"; \"vesk log --agent brisk "
            "notes.md\" lists its versions");
}

TEST_F(RestoreTest, EveryRefusalNamesTheFileAndChangesNothing) {
  const std::string first = commit("notes.md", "one\n", "laptop", "2025-03-04T05:00:00Z");
  // Kept for the untracked case further down, which needs a commit that still holds gone.md.
  const std::string added = commit("gone.md", "soon gone\n", "laptop", "2025-03-04T05:30:00Z");
  const std::string removal = commit("gone.md", std::nullopt, "desk", "2025-03-04T05:40:00Z");
  commit("dir/inner.md", "inner\n", "laptop", "2025-03-04T05:45:00Z");
  commit("notes.md", "two\n", "laptop", "2025-03-04T06:00:00Z");
  const std::string short_first = first.substr(0, 7);
  const std::string where = " in the worktree of agent brisk";

  struct Case {
    VersionChoice version;
    std::vector<std::string> files;
    RestoreError::Kind kind;
    std::string text;
  };
  // The two gone.md cases reach the same deletion by different routes: it is the desk's newest
  // change to the file, and at 05:42 it is two minutes old. In the case with two files the first
  // could be restored, so the notes.md check in the loop proves that one bad name stops the whole
  // request before anything is written.
  const std::vector<Case> cases = {
      {FromCommit{"fedcba9"},
       {"notes.md"},
       RestoreError::Kind::NoVersion,
       "\"fedcba9\" names no commit known to agent brisk (an abbreviated id must name one); "
       "\"vesk log --agent brisk notes.md\" lists its versions"},
      {FromCommit{""},
       {"notes.md"},
       RestoreError::Kind::NoVersion,
       "\"\" names no commit known to agent brisk (an abbreviated id must name one); \"vesk log "
       "--agent brisk notes.md\" lists its versions"},
      {FromCommit{first},
       {"memory.md"},
       RestoreError::Kind::NoVersion,
       "\"memory.md\" is not in commit " + short_first +
           " (laptop, 2025-03-04T05:00:00Z); restore brings back a file's contents and deletes "
           "no file"},
      {FromMachine{"desk"},
       {"gone.md"},
       RestoreError::Kind::NoVersion,
       "the newest commit made on desk that changed \"gone.md\", " + removal.substr(0, 7) +
           " (desk, 2025-03-04T05:40:00Z), deleted it; name an older version by its commit"},
      {AsOfTime{at("2025-03-04T05:42:00Z")},
       {"gone.md"},
       RestoreError::Kind::NoVersion,
       "\"gone.md\" was deleted by commit " + removal.substr(0, 7) +
           " (desk, 2025-03-04T05:40:00Z), the last change to it by then; \"vesk log --agent "
           "brisk gone.md\" lists its versions"},
      {FromCommit{"HEAD"},
       {"dir"},
       RestoreError::Kind::BadName,
       "\"dir\" is a directory" + where + ", not a file"},
      {FromCommit{first},
       {"notes.md", "../calm/notes.md"},
       RestoreError::Kind::BadName,
       "\"../calm/notes.md\" is outside the worktree of agent brisk (" +
           display_path_text(worktree_) + "); name the file relative to that directory"},
      {FromCommit{first}, {}, RestoreError::Kind::BadName, "no file named to restore"},
  };
  const std::string tip = head();
  for (const Case& c : cases) {
    const auto refused = restore(c.version, c.files);
    // Fatal, since the checks after it read the error, which only a refusal has.
    ASSERT_FALSE(refused.ok()) << c.text;
    EXPECT_EQ(refused.error().kind, c.kind) << c.text;
    EXPECT_EQ(refused.error().text, c.text);
    EXPECT_EQ(head(), tip);
    EXPECT_EQ(notes(), "two\n");
  }

  // A restore that would overwrite edits is refused whole, unless forced.
  test::write_file(worktree_ / "notes.md", "edited, not committed\n");
  fs::remove(worktree_ / "dir" / "inner.md");
  // The deleted file comes first and holds no text to lose, so alone it would not be refused. That
  // it is still missing afterwards shows every file is judged before the first is written, and the
  // message names only notes.md.
  const auto edited = restore(FromCommit{"HEAD"}, {"dir/inner.md", "notes.md"});
  ASSERT_FALSE(edited.ok());
  EXPECT_EQ(edited.error().kind, RestoreError::Kind::UncommittedEdits);
  EXPECT_EQ(edited.error().text,
            "notes.md has uncommitted edits in the worktree of agent brisk that the restore "
            "would overwrite; commit them first (\"vesk commit --agent brisk notes.md\"), or "
            "restore with --force to replace them");
  EXPECT_EQ(notes(), "edited, not committed\n");
  EXPECT_FALSE(fs::exists(worktree_ / "dir" / "inner.md"));
  EXPECT_EQ(head(), tip);
  // A new file in the way is the user's text too.
  test::write_file(worktree_ / "gone.md", "mine\n");
  const auto untracked = restore(FromCommit{added}, {"gone.md"});
  ASSERT_FALSE(untracked.ok());
  EXPECT_EQ(untracked.error().kind, RestoreError::Kind::UncommittedEdits);
  EXPECT_EQ(test::read_file(worktree_ / "gone.md"), "mine\n");

  // HEAD holds "two" and the file an edit, so going back to "one" both replaces edits and needs a
  // commit.
  const auto forced = restore(FromCommit{first}, {"notes.md"}, /*force=*/true);
  ASSERT_TRUE(forced.ok()) << forced.error().text;
  EXPECT_TRUE(forced.value().files[0].replaced_edits);
  EXPECT_EQ(forced.value().files[0].outcome, RestoreOutcome::Restored);
  EXPECT_EQ(notes(), "one\n");
  // Limited to notes.md, because gone.md is still untracked and dir/inner.md still missing; the
  // status of the whole worktree would not be empty.
  EXPECT_EQ(test::git_ok(worktree_, {"status", "--porcelain", "--", "notes.md"}), "");
}

TEST_F(RestoreTest, NothingIsWrittenThroughASymbolicLinkInTheWorktree) {
  const std::string first = commit("sub/notes.md", "one\n", "laptop", "2025-03-04T05:00:00Z");
  commit("sub/notes.md", "two\n", "laptop", "2025-03-04T06:00:00Z");
  const test::TempDir elsewhere;
  // Has the same name as the file to restore, so a write that followed the link would overwrite it
  // and show up in the last check.
  test::write_file(elsewhere / "notes.md", "outside\n");
  // The real directory has to go before a link can take its name.
  fs::remove_all(worktree_ / "sub");
  MAKE_SYMLINK_OR_SKIP(elsewhere.path(), worktree_ / "sub");

  // Forced, so uncommitted changes cannot be the reason for the refusal: force gives up edits but
  // does not lift the rule about links.
  const auto refused = restore(FromCommit{first}, {"sub/notes.md"}, /*force=*/true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, RestoreError::Kind::BadName);
  EXPECT_EQ(refused.error().text,
            "\"sub/notes.md\" goes through the symbolic link \"sub\" in the worktree of agent "
            "brisk; nothing is written through a link");
  EXPECT_EQ(test::read_file(elsewhere / "notes.md"), "outside\n");
}

TEST_F(RestoreTest, AFileDeletedFromTheWorktreeComesBackWithoutACommitWhenItIsTheLastVersion) {
  commit("notes.md", "one\n", "laptop", "2025-03-04T05:00:00Z");
  const std::string two = commit("notes.md", "two\n", "laptop", "2025-03-04T06:00:00Z");
  fs::remove(worktree_ / "notes.md");
  const auto restored = restore(FromCommit{two});
  ASSERT_TRUE(restored.ok()) << restored.error().text;
  // Differs from AlreadyThere in that the file did have to be written; with HEAD holding the same
  // text, there is still nothing to commit.
  EXPECT_EQ(restored.value().files[0].outcome, RestoreOutcome::BackToLastCommit);
  // A deleted file has no text that could be lost, so nothing counts as replaced even though the
  // worktree differed from HEAD.
  EXPECT_FALSE(restored.value().files[0].replaced_edits);
  EXPECT_FALSE(restored.value().commit.has_value());
  EXPECT_EQ(notes(), "two\n");
  EXPECT_EQ(head(), two);
}

TEST_F(RestoreTest, SeveralFilesMakeOneCommitNamingEachVersion) {
  commit("notes.md", "notes one\n", "laptop", "2025-03-04T05:00:00Z");
  commit("memory.md", "memory one\n", "desk", "2025-03-04T05:10:00Z");
  commit("notes.md", "notes two\n", "desk", "2025-03-04T06:00:00Z");
  commit("memory.md", "memory two\n", "laptop", "2025-03-04T06:10:00Z");

  // Three names for two files: "./memory.md" is reduced to memory.md and the second notes.md is
  // dropped, the order of first mention being kept. The laptop's newest notes.md is "notes one",
  // while its newest memory.md is already the one in HEAD.
  const auto restored = restore(FromMachine{"laptop"}, {"notes.md", "./memory.md", "notes.md"});
  ASSERT_TRUE(restored.ok()) << restored.error().text;
  ASSERT_EQ(restored.value().files.size(), 2u);
  EXPECT_EQ(notes(), "notes one\n");
  EXPECT_EQ(test::read_file(worktree_ / "memory.md"), "memory two\n");
  EXPECT_EQ(restored.value().files[1].outcome, RestoreOutcome::AlreadyThere);
  // Only the file that changed is named; memory.md was there already and stays out of the subject.
  const std::string subject = test::git_ok(worktree_, {"log", "-1", "--format=%s"});
  EXPECT_EQ(subject, "restore notes.md from " + restored.value().files[0].version.short_id);
}

// Calls restore_subject directly on reports made by hand, so it needs neither git nor a data home.
TEST(RestoreSubject, NamesTheFilesAndTheirVersions) {
  const auto file = [](std::string path, std::string version, RestoreOutcome outcome) {
    RestoredFile restored;
    restored.path = std::move(path);
    // Set before the next line moves `version` away. The longer id makes a subject that used it in
    // place of the short one fail.
    restored.version.id = version + "0000";
    restored.version.short_id = std::move(version);
    restored.outcome = outcome;
    return restored;
  };
  const auto R = RestoreOutcome::Restored;
  struct Case {
    std::vector<RestoredFile> files;
    std::string subject;
  };
  // Files of one version share a single "from", and differing versions each get their own. A file
  // that was already there is left out. At most three names are written for a version: of five
  // files, a, b and c are named and the other two become "and 2 more".
  const std::vector<Case> cases = {
      {{file("notes.md", "1a2b3c4", R)}, "restore notes.md from 1a2b3c4"},
      {{file("notes.md", "1a2b3c4", R), file("memory.md", "1a2b3c4", R)},
       "restore notes.md, memory.md from 1a2b3c4"},
      {{file("notes.md", "1a2b3c4", R), file("memory.md", "5d6e7f8", R)},
       "restore notes.md from 1a2b3c4, memory.md from 5d6e7f8"},
      {{file("notes.md", "1a2b3c4", R), file("log.md", "9999999", RestoreOutcome::AlreadyThere)},
       "restore notes.md from 1a2b3c4"},
      {{file("a", "1a2b3c4", R), file("b", "1a2b3c4", R), file("c", "1a2b3c4", R),
        file("d", "1a2b3c4", R), file("e", "1a2b3c4", R)},
       "restore a, b, c and 2 more from 1a2b3c4"},
  };
  for (const Case& c : cases) EXPECT_EQ(restore_subject(c.files), c.subject);
}

}  // namespace
}  // namespace vesk
