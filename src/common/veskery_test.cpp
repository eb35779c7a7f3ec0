// Tests of the data home, its paths and branch names, path texts and write_atomic.
#include "vesk/veskery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/path_text.h"
#include "platform/file_io.h"
#include "support/file_time.h"
#include "support/full_file_system.h"
#include "support/read_only_dir.h"
#include "support/test_support.h"

namespace vesk {
namespace {

// The names in `dir`, sorted.
std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  // The iteration covers the direct children alone and leaves out "." and "..", so comparing the
  // result with a full list also proves that nothing else was left in the directory.
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(path_text_lossy(entry.path().filename()));
  }
  // A directory iterator gives its entries in no specified order; without the sort, a comparison
  // with a fixed list would depend on the file system.
  std::sort(names.begin(), names.end());
  return names;
}

using test::fatal_text;

using test::read_file;
using test::ScopedDataHome;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The variable the platform's default data home is built on: <it>/zem.
#ifdef _WIN32
constexpr const char* DEFAULT_HOME_BASE = "LOCALAPPDATA";
#else
// posix_default_data_home uses this value only if it is absolute; a relative one would fall
// through to HOME, so a test has to set a full path here.
constexpr const char* DEFAULT_HOME_BASE = "XDG_DATA_HOME";
#endif

// The wording belongs to the standard library and differs between platforms, so the tests ask for
// it instead of spelling it out.
std::string not_a_directory() { return std::make_error_code(std::errc::not_a_directory).message(); }

TEST(DataHome, ZemHomeIsTakenAsGivenAndCreatedWithAllParents) {
  TempDir dir;
  // None of the three levels exists yet, so creating the last directory alone would fail.
  const fs::path home = dir / "a" / "b" / "home";
  ScopedEnv zem_home("ZEM_HOME", home.string());
  EXPECT_EQ(data_home(), home);
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_EQ(data_home(), home);  // an existing home is reused

  ScopedEnv with_slash("ZEM_HOME", (dir / "other").string() + "/");
  // Compared as strings, because path equality works element by element and treats "a//b" and
  // "a/b" as the same, which could hide a changed text.
  EXPECT_EQ(data_home().string(), (dir / "other").string() + "/");  // the path text, kept as given
  EXPECT_TRUE(fs::is_directory(dir / "other"));
}

TEST(DataHome, ZemHomeNamingARegularFileStopsAsNotADirectory) {
  TempDir dir;
  write_file(dir / "file", "x");
  ScopedEnv zem_home("ZEM_HOME", (dir / "file").string());
  EXPECT_EQ(fatal_text([] { data_home(); }),
            "Data home is not usable: " + (dir / "file").string() + ": not a directory");
  EXPECT_EQ(fatal_text([] { settings_path(); }),
            "Data home is not usable: " + (dir / "file").string() + ": not a directory");
  // Whatever becomes of the call, the user's file must keep its content.
  EXPECT_EQ(read_file(dir / "file"), "x");
}

TEST(DataHome, ReadOnlyHomeOrLocksStopWithThePathAndTheRealCause) {
  TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / "locks");
  ScopedEnv zem_home("ZEM_HOME", home.string());
  // The lambda bounds the life of the read-only guard, which has to end before `locks` can be
  // removed below. It returns "skipped" as a marker because GTEST_SKIP returns from the function
  // it stands in, with no value, and so cannot be used inside a lambda that returns a string.
  const std::string read_only_locks = [&] {
    test::ReadOnlyDirectory locks(home / "locks");
    if (!locks.made()) return std::string("skipped");
    return fatal_text([] { settings_path(); });
  }();
  if (read_only_locks == "skipped") GTEST_SKIP() << "no way to make a read-only directory here";
  // Takes what follows the last ": ", so "...: /h/locks: Permission denied" gives "Permission
  // denied". The cause depends on how the directory was made read-only, so it is read from the
  // message; the next check fixes the text before it, and the one after that limits the cause to
  // two known errors.
  const std::string denied = read_only_locks.substr(read_only_locks.rfind(": ") + 2);
  EXPECT_EQ(read_only_locks,
            "Data home is not usable: " + (home / "locks").string() + ": " + denied);
  EXPECT_TRUE(denied == std::make_error_code(std::errc::read_only_file_system).message() ||
              denied == std::make_error_code(std::errc::permission_denied).message())
      << denied;

  // This has to come before the home itself becomes read-only, since removing an entry needs write
  // access to its parent.
  fs::remove(home / "locks");
  test::ReadOnlyDirectory read_only_home(home);
  ASSERT_TRUE(read_only_home.made());
  EXPECT_EQ(fatal_text([] { data_home(); }),
            "Data home is not usable: " + home.string() + ": " + denied);
}

#ifndef _WIN32
TEST(DataHome, IsOwnerOnlyWhenNewAndTightenedWhenOlderOnesWereOpen) {
  TempDir dir;
  {
    ScopedEnv zem_home("ZEM_HOME", (dir / "fresh").string());
    (void)tracked_dir();
    EXPECT_EQ(fs::status(dir / "fresh").permissions(), fs::perms::owner_all);
    ASSERT_TRUE(write_atomic(dir / "fresh" / "note.json", "{}").ok());
    EXPECT_EQ(fs::status(dir / "fresh" / "note.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
  {
    fs::create_directories(dir / "older");
    // Mode 0755, set explicitly because the mode of a newly created directory is subject to the
    // umask of whoever runs the test.
    fs::permissions(dir / "older", fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    ScopedEnv zem_home("ZEM_HOME", (dir / "older").string());
    (void)data_home();
    EXPECT_EQ(fs::status(dir / "older").permissions(), fs::perms::owner_all);
  }
  {
    // A directory shared on purpose, like /tmp, is not taken over.
    const fs::perms shared = fs::perms::all | fs::perms::sticky_bit;
    fs::create_directories(dir / "shared");
    // Mode 01777: open to everybody, with the sticky bit as the only difference in kind from a
    // directory that was merely left open.
    fs::permissions(dir / "shared", shared);
    ScopedEnv zem_home("ZEM_HOME", (dir / "shared").string());
    (void)data_home();
    EXPECT_EQ(fs::status(dir / "shared").permissions(), shared);
  }
}
#endif

// An empty value reads as Text and an unset one as Absent, but is_usable() is false for both, so
// data_home takes the same default branch.
TEST(DataHome, EmptyOrUnsetZemHomeFallsBackToTheDefault) {
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    TempDir dir;
    ScopedEnv zem_home("ZEM_HOME", value);
    ScopedEnv base(DEFAULT_HOME_BASE, (dir / "base").string());
    EXPECT_EQ(data_home(), dir / "base" / "zem");
    // `base` was not made beforehand either, so this also covers creating the missing parent of
    // the default home.
    EXPECT_TRUE(fs::is_directory(dir / "base" / "zem"));
  }
}

TEST(DataHome, DefaultDataHomeReadsTheEnvironment) {
#ifdef _WIN32
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv profile("USERPROFILE", "D:\\Users\\s\xC3\xB8ren");
  // The bytes C3 B8 are the UTF-8 form of U+00F8. Comparing with a wide literal shows that they
  // were decoded as UTF-8 and not read in the ANSI code page.
  EXPECT_EQ(default_data_home(), fs::path(L"D:\\Users\\s\u00F8ren\\AppData\\Local\\zem"));
#else
  // Without XDG_DATA_HOME the HOME branch runs. The directory need not exist, because
  // default_data_home only builds the path; creating it is left to data_home.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", "/home/s\xC3\xB8ren");
  EXPECT_EQ(default_data_home(), fs::path("/home/s\xC3\xB8ren/.local/share/zem"));
#endif
}

TEST(DataHome, ADirectoryThatCannotBeCreatedStopsWithItsFixedMessage) {
  // Running as root defeats permission bits, so creation is made impossible by putting a
  // regular file where a parent directory should be.
  TempDir dir;
  write_file(dir / "file", "x");
  const std::string under_file = (dir / "file" / "home").string();
  const std::string cause = ": " + under_file + ": " + not_a_directory();

  {
    ScopedEnv zem_home("ZEM_HOME", under_file);
    EXPECT_EQ(fatal_text([] { data_home(); }), "Failed to create ZEM_HOME directory" + cause);
    EXPECT_EQ(fatal_text([] { settings_path(); }), "Failed to create ZEM_HOME directory" + cause);
  }
  {
    // Now the default branch is the one that fails, and its different fixed prefix tells the two
    // branches of data_home apart.
    ScopedEnv zem_home("ZEM_HOME", std::nullopt);
    ScopedEnv base(DEFAULT_HOME_BASE, under_file);
    EXPECT_EQ(fatal_text([] { data_home(); }),
              "Failed to create zem home directory: " + (fs::path(under_file) / "zem").string() +
                  ": " + not_a_directory());
  }
  {
    // What goes below the home cannot be made where a file stands in its way.
    const fs::path home = dir / "home";
    // The home has to exist, so that data_home succeeds and the failure comes from tracked_dir.
    fs::create_directories(home);
    write_file(home / "psyches", "x");
    ScopedEnv zem_home("ZEM_HOME", home.string());
    const std::string tracked_cause =
        ": " + (home / "psyches" / "tracked").string() + ": " + not_a_directory();
    EXPECT_EQ(fatal_text([] { tracked_dir(); }),
              "Failed to create psyche directory" + tracked_cause);
    // agent_info_path reaches tracked_dir through agent_dir, so it stops with the same message,
    // before the id plays a part.
    EXPECT_EQ(fatal_text([] { agent_info_path("brisk"); }),
              "Failed to create psyche directory" + tracked_cause);
  }
}

TEST(DataHome, PathsAreBuiltUnderTheHome) {
  ScopedDataHome home;
  const fs::path h = home.path();
  const std::pair<fs::path, fs::path> cases[] = {
      {settings_path(), h / "settings.json"},
      {veskery_dir(), h / "veskery"},
      {tracked_dir(), h / "psyches" / "tracked"},
      {seed_dir(), h / "psyches" / "tracked" / "seed"},
      {agent_dir("brisk"), h / "psyches" / "tracked" / "agents" / "brisk"},
      {agent_info_path("brisk"), h / "psyches" / "tracked" / "agents" / "brisk" / "info.json"},
      {project_dir("demo"), h / "psyches" / "tracked" / "projects" / "demo"},
      {legacy_agent_dir("brisk"), h / "veskery" / "brisk"},
      {legacy_agent_info_path("brisk"), h / "veskery" / "brisk" / "info.json"},
  };
  // These are path comparisons, so on Windows the kind of separator between the elements does not
  // matter.
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

// Creation stops at tracked_dir and veskery_dir; everything below them is only joined onto the
// path. Code that writes an agent's info.json therefore has to create the agent's directory first,
// as write_atomic does not make parents.
TEST(DataHome, OnlyTheHomeVeskeryAndTrackedDirectoriesAreCreated) {
  ScopedDataHome home;
  const fs::path h = home.path();
  (void)agent_info_path("brisk");
  (void)project_dir("demo");
  (void)seed_dir();
  (void)legacy_agent_info_path("brisk");
  (void)settings_path();
  EXPECT_TRUE(fs::is_directory(h / "psyches" / "tracked"));
  EXPECT_TRUE(fs::is_directory(h / "veskery"));
  EXPECT_FALSE(fs::exists(h / "psyches" / "tracked" / "agents"));
  EXPECT_FALSE(fs::exists(h / "psyches" / "tracked" / "projects"));
  EXPECT_FALSE(fs::exists(h / "psyches" / "tracked" / "seed"));
  EXPECT_FALSE(fs::exists(h / "veskery" / "brisk"));
  EXPECT_FALSE(fs::exists(h / "settings.json"));
}

// ensure_directory returns as soon as anything exists at the path, so a returned path is no proof
// that a directory is there.
TEST(DataHome, AnEntryOfAnyKindCountsAsPresent) {
  ScopedDataHome home;
  write_file(home.path() / "veskery", "not a directory");
  EXPECT_EQ(veskery_dir(), home.path() / "veskery");
  EXPECT_EQ(read_file(home.path() / "veskery"), "not a directory");
}

// data_home reads ZEM_HOME on each call; keeping the first result in a static would make the
// second check fail.
TEST(DataHome, TheHomeIsResolvedAfreshOnEveryCall) {
  ScopedDataHome first;
  EXPECT_EQ(settings_path(), first.path() / "settings.json");
  ScopedDataHome second;
  EXPECT_EQ(settings_path(), second.path() / "settings.json");
}

// The branch functions do no checking: a space, a slash or an empty name goes straight through,
// though is_valid_id would reject all three.
TEST(BranchNames, PrefixTheIdOrNameUnchanged) {
  EXPECT_EQ(agent_branch("brisk"), "a-brisk");
  EXPECT_EQ(project_branch("demo"), "p-demo");
  EXPECT_EQ(agent_branch("Odd Name/x"), "a-Odd Name/x");
  EXPECT_EQ(project_branch(""), "p-");
}

// slash_text works on plain text, so the Windows rules can be tested on every platform.
// Backslashes are turned first and the four characters "//?/" are dropped afterwards:
// \\?\C:\work\x becomes //?/C:/work/x and then C:/work/x.
TEST(PathText, SlashTextFollowsTheWindowsRules) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(\\?\C:\work\x)", "C:/work/x"},
      {R"(C:\a\b)", "C:/a/b"},
      {R"(\\?\UNC\srv\share\x)", "UNC/srv/share/x"},
      {R"(\\srv\share)", "//srv/share"},
      {"/already/slashed", "/already/slashed"},
      {R"(x\\?\y)", "x//?/y"},  // the prefix is removed only at the start
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(slash_text(input), expected) << input;
}

// A file name that is not valid text: a byte that is not UTF-8 on POSIX, an unpaired
// surrogate on Windows, whose names are UTF-16.
fs::path name_that_is_not_text(const std::string& suffix) {
#ifdef _WIN32
  // A high surrogate needs a low one right after it, and the suffixes used here do not begin with
  // one. The += appends without a separator, where / would start a new path element.
  return fs::path(std::wstring(1, wchar_t{0xD800})) += suffix;
#else
  // The byte 0xFF occurs nowhere in valid UTF-8, so the name is not text whatever suffix follows.
  return fs::path("\xFF" + suffix);
#endif
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  const fs::path path = fs::path("/tmp/a\\b/") += name_that_is_not_text(".json");
  // EF BF BD is U+FFFD in UTF-8. Only the bad part is replaced, the suffix survives, and the
  // backslash is turned here but kept by display_path_text.
  EXPECT_EQ(slash_path_text(path), "/tmp/a/b/\xEF\xBF\xBD.json");
  EXPECT_EQ(display_path_text(path), "/tmp/a\\b/\xEF\xBF\xBD.json");
  EXPECT_EQ(slash_path_text(path_from_text("/d/caf\xC3\xA9")), "/d/caf\xC3\xA9");
}

TEST(WriteAtomic, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "info.json";
  ASSERT_TRUE(write_atomic(target, "first").ok());
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(write_atomic(target, "second").ok());
  EXPECT_EQ(read_file(target), "second");
  // Empty contents are a real write: the target must end up empty and not keep "second".
  ASSERT_TRUE(write_atomic(target, "").ok());
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"info.json"});
}

TEST(WriteAtomic, TemporariesThatKilledWritersLeftLongAgoGoAndFreshOnesStay) {
  TempDir dir;
  // A name earlier versions used, and one of this version's; both left an hour and more ago.
  for (const char* old : {"info.json.tmp", "info.json.4242.99.tmp"}) {
    write_file(dir / old, "a much longer leftover from a killed writer");
    // The time is set after the file is written, because writing would bring it back to the
    // present.
    test::set_modified_time(dir / old, fs::file_time_type::clock::now() - std::chrono::hours{2});
  }
  // Maybe another writer's, at work right now: not touched.
  write_file(dir / "info.json.4343.7.tmp", "in the making");
  // This file is made as old as the two above, so its name is the only thing that can spare it.
  write_file(dir / "other.json.tmp", "not a temporary of this target");
  test::set_modified_time(dir / "other.json.tmp",
                          fs::file_time_type::clock::now() - std::chrono::hours{2});

  ASSERT_TRUE(write_atomic(dir / "info.json", "new").ok());
  EXPECT_EQ(read_file(dir / "info.json"), "new");
  EXPECT_EQ(entries_of(dir.path()),
            (std::vector<std::string>{"info.json", "info.json.4343.7.tmp", "other.json.tmp"}));
}

TEST(WriteAtomic, WritersAtTheSameMomentNeverMixTheirBytes) {
  TempDir dir;
  const fs::path target = dir / "info.json";
  constexpr int WRITERS = 6;
  std::vector<std::string> contents;
  // Each writer has 256 KiB of its own letter, 'a' to 'f', so a mixed or shortened file equals
  // none of the six texts.
  for (int i = 0; i < WRITERS; ++i) contents.push_back(std::string(256 * 1024, char('a' + i)));
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < WRITERS; ++i) {
    // `i` is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference and outlives them, as they are joined below.
    writers.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        if (!write_atomic(target, contents[i]).ok()) ++failures;
      }
    });
  }
  // Joining comes before the checks so that no write is still under way; destroying a thread that
  // was not joined would also end the program.
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string written = read_file(target);
  // Which writer finishes last is left open, so any one complete text is accepted.
  EXPECT_NE(std::find(contents.begin(), contents.end(), written), contents.end())
      << "the target holds " << written.size() << " bytes of no single writer";
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"info.json"});
}

TEST(WriteAtomic, FailsAtTheWriteStepInAMissingDirectoryAndLeavesNothing) {
  TempDir dir;
  const auto result = write_atomic(dir / "missing" / "info.json", "x");
  ASSERT_FALSE(result.ok());
  // Comparing an error_code with an errc goes through the error's generic meaning, so a Windows
  // system code for the same condition matches too.
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WriteAtomic, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  // A regular file cannot be renamed over a directory, so the temporary is written successfully
  // and the failure comes from the replace step.
  fs::create_directories(dir / "target" / "inside");
  const auto result = write_atomic(dir / "target", "x");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(fs::is_directory(dir / "target" / "inside"));
  EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"target"});
}

TEST(WriteAtomic, AFullDiskFailsTheWriteAndKeepsTheTarget) {
  test::FullFileSystem disk;
  if (!disk.mounted())
    GTEST_SKIP() << "no small file system can be mounted here (it takes root, on Linux)";
  const fs::path target = disk.path() / "info.json";
  // The old content has to be in place before the disk is filled, as there would be no room for it
  // later.
  write_file(target, R"({"id": "brisk"})");
  disk.fill();
  // The new bytes go to the temporary sibling first, and a failed write returns before
  // replace_file is reached, so the target is not touched.
  const auto result = write_atomic(target, std::string(8192, 'x'));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::errc::no_space_on_device);
  EXPECT_EQ(read_file(target), R"({"id": "brisk"})");

  disk.make_room();
  // The same call has to work once there is room, whatever the failed attempt left behind.
  ASSERT_TRUE(write_atomic(target, "whole").ok());
  EXPECT_EQ(read_file(target), "whole");
  EXPECT_FALSE(fs::exists(disk.path() / "info.json.tmp"));
}

TEST(WriteAtomic, ANameThatIsNotTextUsesEpochForTheTemporaryFile) {
  {
    // NTFS and POSIX file systems hold such names; Wine, which keeps its files as UTF-8 on
    // the host, cannot.
    TempDir probe;
    // Only an attempt to create such a file tells whether the file system accepts the name. It
    // happens in a directory of its own, so the real test starts without the probe file.
    if (!platform::write_file_synced(probe.path() / name_that_is_not_text(""), "",
                                     platform::CreateMode::CreateNew, std::nullopt)) {
      GTEST_SKIP() << "this file system cannot hold a name that is not text";
    }
  }
  TempDir dir;
  write_file(dir / "epoch.tmp", "leftover");
  test::set_modified_time(dir / "epoch.tmp",
                          fs::file_time_type::clock::now() - std::chrono::hours{2});
  // The name fails the text check in write_atomic, so the temporary becomes "epoch.tmp" beside the
  // target. The target keeps its exact name, which reading it back through the same path confirms.
  const fs::path target = dir.path() / name_that_is_not_text(".json");
  ASSERT_TRUE(write_atomic(target, "data").ok());
  EXPECT_EQ(read_file(target), "data");
  EXPECT_FALSE(fs::exists(dir / "epoch.tmp"));  // a leftover of the stand-in name
}

}  // namespace
}  // namespace vesk
