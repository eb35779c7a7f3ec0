// Tests of listing the commits that changed an agent's files, with their stamp and changes.
#include "common/file_history.h"

#include <gtest/gtest.h>

#include "support/sync_machine.h"
#include "support/test_support.h"
#include "vesk/tracked/worktree.h"

namespace vesk {
namespace {

// Tests the parser on a hand-written log, then the whole path through git on a real worktree with
// commits stamped by two machines. Versions are reduced to their subjects or to a line of words,
// so that order, filtering and changes can be compared at a glance. The second test builds one
// short history and puts all its questions to that.
std::vector<std::string> subjects(const std::vector<FileVersion>& versions) {
  std::vector<std::string> out;
  for (const FileVersion& version : versions) out.push_back(version.commit.subject);
  return out;
}

// "notes.md changed, memory.md added": the changes of a version, in words.
std::string changes_text(const FileVersion& version) {
  std::string text;
  for (const FileChange& change : version.changes) {
    if (!text.empty()) text += ", ";
    text += change.path + " " + std::string(file_change_text(change.kind));
  }
  return text;
}

// The s suffix matters: without it the text would end at the first NUL. The literal is also cut
// into pieces on purpose, because "\x1e" followed directly by "c3" would read as one longer hex
// escape, and "\0" followed by "1741064767" as an octal one.
TEST(FileHistory, TheLogIsReadIntoCommitsWithTheirStampAndChanges) {
  using namespace std::string_literals;
  // As `git log -z --name-status` writes it: the message's fields, then NUL, a line feed and
  // the status and path pairs; a name may hold white space and a colon.
  const std::string log =
      "\x1e"
      "c3c3c3c3c3\0c3c3c3c\0"
      "1741064767\0third\0Machine: laptop\nProject: web\n\0\0"
      "\nD\0notes.md\0M\0a b:c.md\0"
      "\x1e"
      "b2b2b2b2b2\0b2b2b2b\0"
      "1741064700\0second\0Machine: desk\n\0\0"
      "\nM\0notes.md\0"
      "\x1e"
      "a1a1a1a1a1\0a1a1a1a\0"
      "1741064600\0init\0\0\0"
      "\nA\0notes.md\0A\0a b:c.md\0"s;

  // The default filter names no machine or project, so the commit without a stamp is kept too.
  const auto all = parse_file_log(log, HistoryFilter{});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].commit.id, "c3c3c3c3c3");
  EXPECT_EQ(all[0].commit.short_id, "c3c3c3c");
  // The log holds Unix seconds: 1741064767 is 18367 seconds, or 5:06:07, into 4 March 2025 UTC.
  EXPECT_EQ(all[0].commit.time, "2025-03-04T05:06:07Z");
  EXPECT_EQ(all[0].commit.trailer("Machine"), "laptop");
  // Two pairs in one record, the second with a space and a colon in its name, show that only NUL
  // separates fields.
  EXPECT_EQ(changes_text(all[0]), "notes.md deleted, a b:c.md changed");
  EXPECT_EQ(changes_text(all[1]), "notes.md changed");
  EXPECT_EQ(changes_text(all[2]), "notes.md added, a b:c.md added");
  // A missing trailer is an empty optional, not an empty string.
  EXPECT_FALSE(all[2].commit.trailer("Machine").has_value());

  // An unset machine or project places no condition on a commit, and the subjects are listed in
  // log order.
  struct Case {
    std::optional<std::string> machine;
    std::optional<std::string> project;
    std::size_t limit;
    std::vector<std::string> subjects;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 20, {"third", "second", "init"}},  // unstamped ones too
      {std::nullopt, std::nullopt, 2, {"third", "second"}},
      {"desk", std::nullopt, 20, {"second"}},
      {"laptop", "web", 20, {"third"}},
      {std::nullopt, "web", 20, {"third"}},
      {"nowhere", std::nullopt, 20, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subjects(parse_file_log(log, {c.machine, c.project, c.limit})), c.subjects)
        << c.machine.value_or("*") << " " << c.project.value_or("*") << " " << c.limit;
  }
}

TEST(FileHistory, AFilesVersionsAreTheCommitsThatChangedItNewestFirst) {
  test::IsolatedGitConfig config;
  test::ScopedDataHome home;
  const auto worktree = ensure_worktree("brisk");
  ASSERT_TRUE(worktree.ok());
  const auto commit = [&](const char* machine, const char* file, const char* text,
                          const char* subject) {
    // The stamp takes its machine name from this variable, so one test can commit as several
    // machines.
    test::ScopedEnv name("COMPUTERNAME", machine);
    // A null text stands for deleting the file, which is then committed like any other change.
    if (text == nullptr) {
      std::filesystem::remove(worktree.value() / file);
    } else {
      test::write_file(worktree.value() / file, text);
    }
    // Patient with a payload git stopped at its limit on a busy machine.
    const auto committed = test::commit_payload_patiently("brisk", {file}, subject);
    ASSERT_TRUE(committed.ok()) << subject << ": " << committed.error().debug();
  };
  commit("laptop", "notes.md", "one\n", "first notes");
  // Read as a pattern, this name would match notes.md, so the file shows whether paths are taken
  // literally.
  commit("desk", "[n]otes.md", "bracketed\n", "a bracketed name");
  commit("desk", "notes.md", "two\n", "second notes");
  commit("laptop", "notes.md", nullptr, "drop notes");

  const auto notes = read_file_versions(worktree.value(), "a-brisk", {"notes.md"}, HistoryFilter{});
  ASSERT_TRUE(notes.ok()) << notes.error().debug();
  // The bracketed commit is absent because it did not touch notes.md. ASSERT is used since the
  // lines below index into the result.
  ASSERT_EQ(subjects(notes.value()),
            (std::vector<std::string>{"drop notes", "second notes", "first notes"}));
  EXPECT_EQ(changes_text(notes.value()[0]), "notes.md deleted");
  EXPECT_EQ(changes_text(notes.value()[2]), "notes.md added");
  EXPECT_EQ(notes.value()[1].commit.trailer("Machine"), "desk");

  // Of the three versions of notes.md, the laptop made the first and the last, which leaves one
  // for the desk.
  const auto desk =
      read_file_versions(worktree.value(), "a-brisk", {"notes.md"}, {"desk", std::nullopt, 20});
  ASSERT_TRUE(desk.ok());
  EXPECT_EQ(subjects(desk.value()), (std::vector<std::string>{"second notes"}));

  // A name is never a pattern, and several names list every commit that changed any of them.
  const auto bracketed =
      read_file_versions(worktree.value(), "a-brisk", {"[n]otes.md"}, HistoryFilter{});
  ASSERT_TRUE(bracketed.ok());
  EXPECT_EQ(subjects(bracketed.value()), (std::vector<std::string>{"a bracketed name"}));
  // Four commits touched one of the two files. The limit of 3 cuts off the oldest, "first notes".
  const auto both =
      read_file_versions(worktree.value(), "a-brisk", {"notes.md", "[n]otes.md"}, {{}, {}, 3});
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(subjects(both.value()),
            (std::vector<std::string>{"drop notes", "second notes", "a bracketed name"}));

  // From an older commit, only what it could see.
  const std::string older = notes.value()[1].commit.id;
  // The deletion came after this commit and cannot be reached from it, so it is not listed.
  const auto before = read_file_versions(worktree.value(), older, {"notes.md"}, HistoryFilter{});
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(subjects(before.value()), (std::vector<std::string>{"second notes", "first notes"}));

  // Nine digits are enough for git to find the commit, and the result still carries the full id.
  const auto read = read_commit(worktree.value(), older.substr(0, 9));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().id, older);
  EXPECT_EQ(read.value().subject, "second notes");
  EXPECT_EQ(read.value().trailer("Machine"), "desk");
  EXPECT_FALSE(read_commit(worktree.value(), "0000000000").ok());
  // A branch that does not exist is an error, which callers can tell apart from an empty list.
  EXPECT_FALSE(read_file_versions(worktree.value(), "a-nobody", {"notes.md"}, {}).ok());
}

}  // namespace
}  // namespace vesk
