// Tests of the flat-layout migration, with real git in temporary data homes.
#include "common/tracked/migrate.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/stand_in_program.h"
#include "support/symlink.h"
#include "support/sync_repos.h"
#include "support/test_support.h"
#include "vesk/data_home.h"
#include "vesk/path_text.h"
#include "vesk/tracked/tracked_repo.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

using test::FakeGit;
using test::git_ok;
using test::NoGitOnPath;
using test::read_file;
using test::RecordingGit;
using test::ScopedDataHome;
using test::ScopedEnv;
using test::ScopedGitIsolation;
using test::TempDir;
using test::write_file;

// Exercises migrate_flat_layout against real git in throwaway data homes, reading the outcome back
// through git, the files on disk and the captured stderr text. Most tests lay out flat files in
// tracked_dir(), go through run_migration, then check count_of and the exact output. Helpers that
// replace or remove git on the path are created after any bootstrap() or ensure_worktree() call,
// because that setup needs a working git. The dash is held here since both the commit message and
// the git-unavailable warning contain it.
const std::string EM_DASH = "\u2014";

std::vector<std::string> lines_of(const std::string& text) {
  // A final newline yields no extra empty entry: "a\n" gives one line and "" gives none. A test
  // that cares about the closing newline has to check the raw text.
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> lines_starting_with(const std::string& text, std::string_view prefix) {
  std::vector<std::string> found;
  for (auto& line : lines_of(text)) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

// The provenance stamp's own once-per-process warning, printed by the first commit when the
// test runs outside any git repository; it is no concern of the migration.
constexpr std::string_view STAMP_WARNING =
    "WARNING: git unavailable / timed out (>500ms); stamping machine+project only\n";

std::string without_stamp_warning(std::string err) {
  // One occurrence is cut at most, so a repeated stamp warning would still show up in the exact
  // comparisons of stderr.
  if (const auto at = err.find(STAMP_WARNING); at != std::string::npos) {
    err.erase(at, STAMP_WARNING.size());
  }
  return err;
}

// Runs the migration as a top-level call would, returning its result and what it printed
// (the stamp's warning left out).
struct MigrationOutcome {
  Result<std::size_t, TrackedError> result;
  std::string err;
};
MigrationOutcome run_migration(bool recovery) {
  // Capturing starts before the migration and finishes after it, so the text covers the whole call
  // and nothing from the test's own setup.
  test::CapturedStderr captured;
  auto result = migrate_flat_layout(recovery);
  return {std::move(result), without_stamp_warning(captured.finish())};
}

std::size_t count_of(const MigrationOutcome& run) {
  // This check is not fatal: on an error the test goes on with 0, which keeps result.value() from
  // being read on a failed result.
  EXPECT_TRUE(run.result.ok()) << run.result.error().debug();
  return run.result.ok() ? run.result.value() : 0;
}

// The files of a branch's tip, one per line, sorted by git.
std::string files_on(const std::string& branch) {
  // Read from the seed directory, which sees the agents' branches because their worktrees are
  // linked to it. What is listed is committed content, so a file merely lying in a worktree does
  // not appear.
  return git_ok(seed_dir(), {"ls-tree", "-r", "--name-only", branch});
}

void bootstrap() {
  // A failed ASSERT leaves this helper but not the test that called it; the test carries on and
  // fails further down.
  const auto seed = ensure_tracked_repo();
  ASSERT_TRUE(seed.ok()) << seed.error().debug();
}

TEST(LegacyStem, StripsTheFirstMatchingSuffixExactly) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> stem;
  };
  // One suffix is removed and no more: "a.md.log" ends with ".log" and gives "a.md", not "a". A
  // name that is nothing but a suffix gives an empty stem, which differs from no match at all;
  // turning away stems that are no ids is left to the directory scan.
  const std::vector<Case> cases = {
      {"brisk.md", "brisk"},
      {"brisk.log", "brisk"},
      {"brisk-memformat.xml", "brisk"},
      {"a-memformat.xml.md", "a-memformat.xml"},
      {"a.md.log", "a.md"},
      {"-memformat.xml", ""},
      {".md", ""},
      {"brisk.MD", std::nullopt},
      {"brisk-MEMFORMAT.xml", std::nullopt},
      {"brisk.xml", std::nullopt},
      {"notes.txt", std::nullopt},
      {"md", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(legacy_stem(c.name), c.stem) << c.name;
}

// The migration is reached here through ensure_worktree for a different agent, which shows that
// asking for one worktree also moves the flat files of others. The two cases differ in whether the
// seed was there beforehand, and that decides the "(orphan recovery)" ending of the commit
// message.
TEST(FlatLayoutMigration, MovesBriskFilesIntoItsWorktreeAndCommitsThem) {
  ScopedGitIsolation isolation;
  struct Case {
    bool seed_existed;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {false, "migrate: brisk " + EM_DASH + " import legacy flat layout"},
      {true, "migrate: brisk " + EM_DASH + " import legacy flat layout (orphan recovery)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    ScopedDataHome home;
    // Done before the flat files are written, so there is nothing to migrate yet and the move is
    // left to the ensure_worktree call below.
    if (c.seed_existed) bootstrap();
    const fs::path tracked = tracked_dir();
    write_file(tracked / "brisk.md", "live notes\n");
    write_file(tracked / "brisk.log", "log line 1\nlog line 2\n");
    fs::create_directories(legacy_agent_dir("brisk"));
    // The source for the worktree's info.json: "alpha" must come back as last_project_name, and
    // this older file must stay where it is.
    write_file(legacy_agent_info_path("brisk"), R"({"project_history":["alpha"]})");

    test::CapturedStderr captured;
    const auto other = ensure_worktree("other");
    const std::string err = captured.finish();
    ASSERT_TRUE(other.ok()) << other.error().debug();

    EXPECT_FALSE(fs::exists(tracked / "brisk.md"));
    EXPECT_FALSE(fs::exists(tracked / "brisk.log"));
    const fs::path brisk = agent_dir("brisk");
    EXPECT_EQ(read_file(brisk / "live_context.md"), "live notes\n");
    EXPECT_EQ(read_file(brisk / "daemon.log"), "log line 1\nlog line 2\n");
    const auto info = nlohmann::ordered_json::parse(read_file(brisk / "info.json"));
    EXPECT_EQ(info["agent_id"], "brisk");
    EXPECT_EQ(info["last_project_name"], "alpha");
    EXPECT_TRUE(fs::exists(legacy_agent_info_path("brisk")));

    // Two commits are the one on main plus the migration's own; the next check pins the parent to
    // main's tip, so both files and info.json arrived in a single commit.
    EXPECT_EQ(git_ok(brisk, {"rev-list", "--count", "a-brisk"}), "2");
    EXPECT_EQ(git_ok(brisk, {"rev-parse", "a-brisk~1"}), git_ok(seed_dir(), {"rev-parse", "main"}));
    EXPECT_EQ(files_on("a-brisk"), "daemon.log\ninfo.json\nlive_context.md");
    EXPECT_EQ(git_ok(brisk, {"status", "--porcelain"}), "");
    const std::string message = git_ok(brisk, {"log", "-1", "--format=%B", "a-brisk"});
    // Compared as a prefix because what follows "Machine: " depends on where the test runs.
    EXPECT_TRUE(message.starts_with(c.first_line + "\n\nMachine: ")) << message;

    // This text was captured directly and may still hold the stamp warning or setup messages, so
    // the summary is looked for in the last line alone.
    const auto lines = lines_of(err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "migrated 1 agents to forked layout");
    EXPECT_TRUE(err.ends_with("\n"));

    // Nothing is left to migrate: a later run does nothing and says nothing.
    const MigrationOutcome again = run_migration(true);
    EXPECT_EQ(count_of(again), 0u);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(git_ok(brisk, {"rev-list", "--count", "a-brisk"}), "2");
  }
}

TEST(FlatLayoutMigration, MovesAMemformatFileAlone) {
  ScopedGitIsolation isolation;
  ScopedDataHome home;
  write_file(tracked_dir() / "brisk-memformat.xml", "<memformat/>\n");
  // No bootstrap came first: migrate_agent creates the seed and the worktree itself once it has
  // found a file to move. info.json is committed too, although no older agent info was written.
  const MigrationOutcome run = run_migration(false);
  EXPECT_EQ(count_of(run), 1u);
  EXPECT_FALSE(fs::exists(tracked_dir() / "brisk-memformat.xml"));
  EXPECT_EQ(read_file(agent_dir("brisk") / "memformat.xml"), "<memformat/>\n");
  EXPECT_EQ(files_on("a-brisk"), "info.json\nmemformat.xml");
  EXPECT_EQ(run.err, "migrated 1 agents to forked layout\n");
}

TEST(FlatLayoutMigration, WithoutFlatLayoutFilesRunsNoGitAndSaysNothing) {
  ScopedGitIsolation isolation;
  ScopedDataHome home;
  bootstrap();
  ASSERT_TRUE(ensure_worktree("brisk").ok());
  const fs::path tracked = tracked_dir();
  // Names the scan must pass over, for different reasons: "seed", "agents" and "projects" are
  // excluded stems; "notes.txt", "brisk.txt" and "brisk.MD" match no suffix; ".md" and
  // "-memformat.xml" leave an empty stem; "my.notes", "b r" and the accented name are not valid
  // ids.
  const std::vector<std::string> others = {
      "seed.md",        "agents.log", "projects.md",    "seed-memformat.xml",
      "my.notes.md",    "notes.txt",  "brisk.MD",       "brisk.txt",
      "-memformat.xml", "b r.md",     "caf\xC3\xA9.md", ".md"};
  for (const auto& name : others) write_file(tracked / name, name);
  // "dir" and "zed" would pass as ids, so it is the entry type that has to rule these directories
  // out.
  fs::create_directories(tracked / "dir.md");
  fs::create_directories(tracked / "zed.log");

  // Installed after the setup, whose git calls would otherwise be recorded, and would fail.
  RecordingGit git(RecordingGit::Then::Fail);
  const MigrationOutcome run = run_migration(true);

  EXPECT_EQ(count_of(run), 0u);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(git.calls(), std::vector<std::string>{});
  for (const auto& name : others) EXPECT_EQ(read_file(tracked / name), name);
  EXPECT_FALSE(fs::exists(agent_dir("zed")));
}

TEST(FlatLayoutMigration, SkipsASymlinkedSourceAndCreatesNoWorktreeForIt) {
  ScopedGitIsolation isolation;
  struct Case {
    bool dangling;
    bool warns;
  };
  // The scan accepts links, so "brisk" is found as an id both times. A link to a file is then
  // reported by legacy_files_of, while a dangling one is dropped silently by the existence check
  // that comes before the warning.
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.dangling ? "dangling link" : "link to a file");
    ScopedDataHome home;
    TempDir elsewhere;
    if (!c.dangling) write_file(elsewhere / "notes.md", "not ours\n");
    const fs::path link = tracked_dir() / "brisk.md";
    MAKE_SYMLINK_OR_SKIP(elsewhere / "notes.md", link);

    const MigrationOutcome run = run_migration(true);

    EXPECT_EQ(count_of(run), 0u);
    EXPECT_EQ(
        run.err,
        c.warns ? "WARNING: skipping symlinked legacy file " + display_path_text(link) + "\n" : "");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(agent_dir("brisk")));
    // No seed was made either: with no file left to move, migrate_agent returns before it takes
    // the lock or bootstraps.
    EXPECT_FALSE(fs::exists(seed_dir() / "HEAD"));
  }
}

TEST(FlatLayoutMigration, MovesTheRegularFilesOfAnAgentBesideALinkOrDirectory) {
  ScopedGitIsolation isolation;
  // The link last: where links cannot be made, the test is skipped after the directory case.
  for (const std::string kind : {"non-regular", "symlinked"}) {
    SCOPED_TRACE(kind);
    ScopedDataHome home;
    TempDir elsewhere;
    const fs::path tracked = tracked_dir();
    if (kind == "symlinked") {
      write_file(elsewhere / "notes.md", "not ours\n");
      MAKE_SYMLINK_OR_SKIP(elsewhere / "notes.md", tracked / "brisk.md");
    } else {
      fs::create_directories(tracked / "brisk.md");
      write_file(tracked / "brisk.md" / "inner", "x");
    }
    write_file(tracked / "brisk.log", "log\n");

    const MigrationOutcome run = run_migration(false);

    EXPECT_EQ(count_of(run), 1u);
    EXPECT_EQ(run.err, "WARNING: skipping " + kind + " legacy file " +
                           display_path_text(tracked / "brisk.md") + "\n" +
                           "migrated 1 agents to forked layout\n");
    EXPECT_EQ(files_on("a-brisk"), "daemon.log\ninfo.json");
    // symlink_status looks at the entry itself, so the check holds for the link as well as for the
    // directory.
    EXPECT_TRUE(fs::exists(fs::symlink_status(tracked / "brisk.md")));
    EXPECT_FALSE(fs::exists(agent_dir("brisk") / "live_context.md"));
  }
}

TEST(FlatLayoutMigration, HandlesAgentsInAscendingByteOrderEachOnce) {
  ScopedGitIsolation isolation;
  ScopedDataHome home;
  bootstrap();
  const fs::path tracked = tracked_dir();
  // Five files but four agents, since both "a-1" files give the same id. In byte order 'Z' (0x5A)
  // comes before 'a' (0x61), and after the 'a' come '-' (0x2D), '_' (0x5F) and 'l' (0x6C), which
  // gives Zed, a-1, a_1, alpha.
  write_file(tracked / "alpha.md", "a\n");
  write_file(tracked / "Zed.md", "Z\n");
  write_file(tracked / "a_1.log", "u\n");
  write_file(tracked / "a-1-memformat.xml", "h\n");
  write_file(tracked / "a-1.md", "h\n");

  RecordingGit git(RecordingGit::Then::RunRealGit);
  const MigrationOutcome run = run_migration(true);

  EXPECT_EQ(count_of(run), 4u);
  std::vector<std::string> added;
  for (const auto& line : git.calls()) {
    const auto at = line.find(" worktree add ");
    // Drops whatever precedes the subcommand in the recorded call, along with the leading space of
    // the search text.
    if (at != std::string::npos) added.push_back(line.substr(at + 1));
  }
  const std::vector<std::string> expected = {
      "worktree add ../agents/Zed -b a-Zed main",
      "worktree add ../agents/a-1 -b a-a-1 main",
      "worktree add ../agents/a_1 -b a-a_1 main",
      "worktree add ../agents/alpha -b a-alpha main",
  };
  EXPECT_EQ(added, expected);
  // One summary for the whole run: the nested bootstrap calls did not migrate again.
  EXPECT_EQ(run.err, "migrated 4 agents to forked layout\n");
  for (const auto* branch : {"a-Zed", "a-a-1", "a-a_1", "a-alpha"}) {
    EXPECT_EQ(git_ok(seed_dir(), {"rev-list", "--count", branch}), "2") << branch;
  }
  EXPECT_EQ(files_on("a-a-1"), "info.json\nlive_context.md\nmemformat.xml");
}

TEST(FlatLayoutMigration, WithoutGitWarnsForEachAgentInOrderAndLeavesItsFiles) {
  ScopedGitIsolation isolation;
  ScopedDataHome home;
  bootstrap();
  const fs::path tracked = tracked_dir();
  for (const auto* name : {"alpha.md", "Zed.md", "a_1.log", "a-1-memformat.xml"}) {
    write_file(tracked / name, name);
  }

  // The seed already exists by now, so the failure arises inside the migration. It strikes while
  // the worktree is being prepared, before any file is moved, which is why the sources are still
  // intact at the end.
  NoGitOnPath no_git;
  const MigrationOutcome run = run_migration(true);

  EXPECT_EQ(count_of(run), 0u);
  const std::string tail = ": git unavailable " + EM_DASH +
                           " tracked-dir not versioned (skipping migration for this agent)";
  const std::vector<std::string> expected = {
      "WARNING: cannot create worktree for Zed" + tail,
      "WARNING: cannot create worktree for a-1" + tail,
      "WARNING: cannot create worktree for a_1" + tail,
      "WARNING: cannot create worktree for alpha" + tail,
  };
  EXPECT_EQ(lines_starting_with(run.err, "WARNING: cannot create worktree for "), expected);
  EXPECT_TRUE(lines_starting_with(run.err, "migrated ").empty());
  for (const auto* name : {"alpha.md", "Zed.md", "a_1.log", "a-1-memformat.xml"}) {
    EXPECT_EQ(read_file(tracked / name), name);
  }
}

TEST(FlatLayoutMigration, RunsAgainOnThisThreadAfterAFatalDataHomeError) {
  ScopedGitIsolation isolation;
  TempDir dir;
  write_file(dir / "file", "not a directory");
  {
    // The home would lie beneath a regular file, so it cannot be created. This surfaces as an
    // exception and not as an error Result; the inner scope ends the override before a usable home
    // is set up.
    ScopedEnv unusable("ZEM_HOME", (dir / "file" / "home").string());
    EXPECT_THROW((void)migrate_flat_layout(false), DataHomeFatal);
  }
  ScopedDataHome home;
  write_file(tracked_dir() / "brisk.md", "notes\n");
  const MigrationOutcome run = run_migration(false);
  EXPECT_EQ(count_of(run), 1u);
  EXPECT_EQ(read_file(agent_dir("brisk") / "live_context.md"), "notes\n");
}

TEST(FlatLayoutMigration, RemovesAGhostGitDirectoryAndSaysSoWithSlashes) {
  ScopedGitIsolation isolation;
  // A linked worktree has a .git file where a repository has a directory, so removal must cope
  // with both, and with a populated tree. No flat files exist, so the count stays 0 even though
  // something was removed.
  for (const std::string shape : {"empty directory", "repository", "file"}) {
    SCOPED_TRACE(shape);
    ScopedDataHome home;
    const fs::path ghost = tracked_dir() / ".git";
    if (shape == "file") {
      write_file(ghost, "gitdir: /nowhere\n");
    } else {
      fs::create_directories(ghost);
      if (shape == "repository") {
        fs::create_directories(ghost / "objects" / "ab");
        write_file(ghost / "HEAD", "ref: refs/heads/main\n");
        write_file(ghost / "objects" / "ab" / "cdef", "x");
      }
    }

    const MigrationOutcome run = run_migration(true);

    EXPECT_EQ(count_of(run), 0u);
    const std::string path_text = slash_path_text(ghost);
    EXPECT_TRUE(path_text.ends_with("/psyches/tracked/.git")) << path_text;
    EXPECT_EQ(run.err, "tracked: removed Phase 23-era ghost .git/ at " + path_text + "\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(ghost)));
  }
}

TEST(FlatLayoutMigration, LeavesAFileThatCanBeNeitherRenamedNorCopied) {
  ScopedGitIsolation isolation;
  ScopedDataHome home;
  const auto worktree = ensure_worktree("brisk");
  ASSERT_TRUE(worktree.ok()) << worktree.error().debug();
  // A non-empty directory where the file should go defeats both the rename and the copy.
  fs::create_directories(worktree.value() / "live_context.md");
  write_file(worktree.value() / "live_context.md" / "inner", "x");
  const fs::path tracked = tracked_dir();
  write_file(tracked / "brisk.md", "notes\n");
  write_file(tracked / "brisk.log", "log\n");

  const MigrationOutcome run = run_migration(true);

  // The agent still counts as migrated: daemon.log was moved and committed, and the file that
  // failed was left out of the staged names.
  EXPECT_EQ(count_of(run), 1u);
  const auto lines = lines_of(run.err);
  ASSERT_EQ(lines.size(), 2u) << run.err;
  const std::string prefix = "WARNING: cannot migrate " + display_path_text(tracked / "brisk.md") +
                             ": rename failed and copy failed (";
  EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
  // The prefix ends with "(" and the line with ")", so a length above prefix plus one proves that
  // a system message stands between them. Its wording varies by platform and is not compared.
  EXPECT_GT(lines[0].size(), prefix.size() + 1);
  EXPECT_TRUE(lines[0].ends_with(")")) << lines[0];
  EXPECT_EQ(lines[1], "migrated 1 agents to forked layout");
  EXPECT_EQ(read_file(tracked / "brisk.md"), "notes\n");
  EXPECT_EQ(files_on("a-brisk"), "daemon.log\ninfo.json");
}

TEST(FlatLayoutMigration, ReportsAFailedCommitAndKeepsTheMovedFiles) {
  ScopedGitIsolation isolation;
  ScopedDataHome home;
  bootstrap();
  write_file(tracked_dir() / "brisk.md", "notes\n");
  // Refuses calls containing " commit " and hands the others to the real git, so the worktree is
  // still created. It comes after bootstrap(), whose commit on main would be refused as well.
  const test::StandInProgram git("git", {"if-call-has", " commit ", "err", "refused", "exit", "1",
                                         "end-if", "run", FakeGit::real_git()});

  const MigrationOutcome run = run_migration(true);

  EXPECT_EQ(count_of(run), 0u);
  EXPECT_EQ(run.err,
            "WARNING: migration commit failed for brisk: git failed: refused (files moved on disk "
            "but not committed)\n");
  EXPECT_FALSE(fs::exists(tracked_dir() / "brisk.md"));
  // Nothing is rolled back when the commit fails: the notes stay in the worktree under their new
  // name, and info.json was written before the commit was tried.
  EXPECT_EQ(read_file(agent_dir("brisk") / "live_context.md"), "notes\n");
  EXPECT_TRUE(fs::exists(agent_dir("brisk") / "info.json"));
  // The branch holds main's commit alone, so the refused migration added none.
  EXPECT_EQ(git_ok(seed_dir(), {"rev-list", "--count", "a-brisk"}), "1");
}

}  // namespace
}  // namespace vesk
