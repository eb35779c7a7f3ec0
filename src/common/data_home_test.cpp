// Tests of the data home, its paths and branch names.
#include "vesk/data_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/file_owner.h"
#include "support/file_time.h"
#include "support/other_user.h"
#include "support/read_only_dir.h"
#include "support/symlink.h"
#include "support/test_support.h"
#include "vesk/atomic_file.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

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
// Checks where the data home is found, when it is created, when it is refused, and which paths and
// branch names are built on it. A test typically points ZEM_HOME, or the variable the default home
// is built on, at a fresh temporary directory, calls the functions, and compares the returned path
// or the fatal message that fatal_text hands back. The home is worked out again on each call, so
// the scoped variables must stay alive around the calls under test. Messages are compared whole,
// so a change of wording in the code has to be made here too.
constexpr const char* DEFAULT_HOME_BASE = "XDG_DATA_HOME";
#endif

// The system's own text for this error differs between platforms, so it is taken from the error
// code. It is not the same as the fixed lower-case "not a directory" expected when the home itself
// is a regular file.
std::string not_a_directory() { return std::make_error_code(std::errc::not_a_directory).message(); }

TEST(DataHome, ZemHomeIsTakenAsGivenAndCreatedWithAllParents) {
  TempDir dir;
  const fs::path home = dir / "a" / "b" / "home";
  ScopedEnv zem_home("ZEM_HOME", home.string());
  EXPECT_EQ(data_home(), home);
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_EQ(data_home(), home);  // an existing home is reused

  // This second setting of the same variable takes over from the first for the rest of the test.
  ScopedEnv with_slash("ZEM_HOME", (dir / "other").string() + "/");
  // Strings are compared because path equality overlooks how separators are written: "a//b" equals
  // "a/b" as a path.
  EXPECT_EQ(data_home().string(), (dir / "other").string() + "/");  // the path text, kept as given
  EXPECT_TRUE(fs::is_directory(dir / "other"));
}

TEST(DataHome, TheLocatorFindsWhatDataHomeResolvesAndCreatesNothing) {
  TempDir dir;
  const fs::path home = dir.path() / "a" / "home";
  {
    // The option marker is unset here, so a home named by ZEM_HOME counts as coming from the
    // environment.
    ScopedEnv zem_home("ZEM_HOME", home.string());
    ScopedEnv from_option(std::string(HOME_FROM_OPTION_ENV), std::nullopt);
    EXPECT_EQ(locate_data_home(), (HomeLocation{home, HomeSource::Environment, false, false}));
    // The topmost missing parent is checked, since creating the home would have had to create "a"
    // first.
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
    EXPECT_EQ(data_home(), home);
    // Both flags turn true once data_home() has made the directory. The next case tells them
    // apart: a regular file gives true and then false, so the first flag means that something is
    // there and the second that it is a directory.
    EXPECT_EQ(locate_data_home(), (HomeLocation{home, HomeSource::Environment, true, true}));
  }
  {
    ScopedEnv zem_home("ZEM_HOME", (dir.path() / "file").string());
    // With the marker set, the path still comes from ZEM_HOME but its source is reported as the
    // option.
    ScopedEnv from_option(std::string(HOME_FROM_OPTION_ENV), "1");
    write_file(dir.path() / "file", "x");
    // The locator reports a home that is a regular file, where data_home() would stop the program.
    EXPECT_EQ(locate_data_home(),
              (HomeLocation{dir.path() / "file", HomeSource::Option, true, false}));
  }
  {
    ScopedEnv zem_home("ZEM_HOME", std::nullopt);
    ScopedEnv base(DEFAULT_HOME_BASE, (dir.path() / "base").string());
    const HomeLocation found = locate_data_home();
    EXPECT_EQ(found.source, HomeSource::Default);
    // For the default, the path must agree with default_data_home(), which only composes text and
    // touches no directory.
    EXPECT_EQ(found.path, default_data_home());
    EXPECT_FALSE(found.exists);
    EXPECT_FALSE(fs::exists(dir.path() / "base"));
  }
}

TEST(DataHome, ZemHomeNamingARegularFileStopsAsNotADirectory) {
  TempDir dir;
  write_file(dir / "file", "x");
  ScopedEnv zem_home("ZEM_HOME", (dir / "file").string());
  EXPECT_EQ(fatal_text([] { data_home(); }),
            "Data home is not usable: " + (dir / "file").string() + ": not a directory");
  // Paths below the home are resolved through the home, so settings_path() stops with the same
  // message as data_home().
  EXPECT_EQ(fatal_text([] { settings_path(); }),
            "Data home is not usable: " + (dir / "file").string() + ": not a directory");
  EXPECT_EQ(read_file(dir / "file"), "x");
}

TEST(DataHome, ReadOnlyHomeOrLocksStopWithThePathAndTheRealCause) {
  TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / "locks");
  ScopedEnv zem_home("ZEM_HOME", home.string());
  // The guard lives only as long as this lambda, so that locks can be removed further down. The
  // lambda returns a marker when no read-only directory can be made, because GTEST_SKIP contains a
  // plain return and cannot be used in a function that returns a string.
  const std::string read_only_locks = [&] {
    test::ReadOnlyDirectory locks(home / "locks");
    if (!locks.made()) return std::string("skipped");
    return fatal_text([] { settings_path(); });
  }();
  if (read_only_locks == "skipped") GTEST_SKIP() << "no way to make a read-only directory here";
  // Takes what follows the last ": ", so "...home/locks: Permission denied" gives "Permission
  // denied". The + 2 steps over the colon and the space.
  const std::string denied = read_only_locks.substr(read_only_locks.rfind(": ") + 2);
  // The cause was cut from this same message, so this comparison proves the prefix and the path.
  // The check after it proves that the cause is a real system error.
  EXPECT_EQ(read_only_locks,
            "Data home is not usable: " + (home / "locks").string() + ": " + denied);
  // Either cause will do, since which one the system reports depends on how the directory was made
  // read-only.
  EXPECT_TRUE(denied == std::make_error_code(std::errc::read_only_file_system).message() ||
              denied == std::make_error_code(std::errc::permission_denied).message())
      << denied;

  // With locks gone, the message must name the home itself, with the same cause as before.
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
    // A home created by the call is open to its owner alone, mode 0700, even though it was made on
    // the way to a deeper directory.
    EXPECT_EQ(fs::status(dir / "fresh").permissions(), fs::perms::owner_all);
    // The write has to succeed before the mode of the file can be looked at, hence ASSERT.
    ASSERT_TRUE(write_atomic(dir / "fresh" / "note.json", "{}").ok());
    EXPECT_EQ(fs::status(dir / "fresh" / "note.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
  {
    fs::create_directories(dir / "older");
    // Mode 0755, which others can list and read. The call below must narrow it to 0700.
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
    // Mode 1777. The sticky bit is what sets this directory apart from the merely open one above.
    fs::permissions(dir / "shared", shared);
    ScopedEnv zem_home("ZEM_HOME", (dir / "shared").string());
    (void)data_home();
    // The sticky bit is part of the compared value, so losing it would fail the test as well.
    EXPECT_EQ(fs::status(dir / "shared").permissions(), shared);
  }
}
#endif

// Another user's home, or anything vesk keeps in it that another user owns, stops every
// use with the owner and what to do; nothing in it is changed.
TEST(DataHome, AnotherUsersHomeOrEntryInItIsRefusedNamingTheOwner) {
  const auto other = test::OtherUser::find();
  if (!other) GTEST_SKIP() << test::OtherUser::why_not();
  // The empty string stands for the home itself. The others cover files directly in the home, a
  // directory, a file among the locks and a directory three levels down.
  const std::vector<std::string> entries = {
      "", "settings.json", "sync.log", "locks", "locks/brisk.lock", "psyches/tracked/seed",
  };
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry.empty() ? "the home itself" : entry);
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / "locks");
    fs::create_directories(home / "psyches" / "tracked" / "seed");
    for (const char* file : {"settings.json", "sync.log", "locks/brisk.lock"}) {
      write_file(home / file, "theirs\n");
    }
    // Appending an empty path would add a trailing separator, giving "home/" where the message
    // says "home", so the home is used as it is.
    const fs::path theirs = entry.empty() ? home : home / entry;
    // Ownership is handed over last, while everything the test has to create is already in place.
    other->give(theirs);
    ScopedEnv zem_home("ZEM_HOME", home.string());

    const std::string me = platform::current_user().name;
    // The message names two paths: the entry that belongs to someone else, and at the end the
    // whole home, which is what chown -R has to be run on. For "sync.log" it starts with
    // home/sync.log and ends with home.
    EXPECT_EQ(fatal_text([] { (void)data_home(); }),
              "Data home is not usable: " + theirs.string() + ": owned by " + other->name() +
                  " (uid " + std::to_string(other->id()) + "), not by you (" + me +
                  "); use a data home of your own (--home DIR or ZEM_HOME), or make this one "
                  "yours (chown -R " +
                  me + " " + home.string() + ")");
    // Only the fact of the stop is checked here, as the full text was compared above.
    EXPECT_NE(fatal_text([] { (void)tracked_dir(); }), "");
    EXPECT_TRUE(other->owns(theirs));
    EXPECT_EQ(read_file(home / "settings.json"), "theirs\n");
    EXPECT_EQ(read_file(home / "sync.log"), "theirs\n");
    // The refused home must not have gained a directory either.
    EXPECT_FALSE(fs::exists(home / "veskery"));
  }
}

// A link in place of a file vesk keeps could lead anywhere; vesk neither writes through it nor
// replaces it.
TEST(DataHome, ALinkWhereVeskKeepsAFileIsRefused) {
  // Besides the live files, the list covers the settings backup, the rotated log and two lock
  // names.
  for (const char* entry : {"settings.json", "settings.json.bak", "sync.log", "sync.log.1",
                            "locks/brisk.lock", "locks/settings.json.lock"}) {
    SCOPED_TRACE(entry);
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / "locks");
    write_file(dir / "bashrc", "export PATH\n");
    // The target is an existing file outside the home, so writing through the link would show up
    // as changed content there.
    MAKE_SYMLINK_OR_SKIP(dir / "bashrc", home / entry);
    ScopedEnv zem_home("ZEM_HOME", home.string());
    EXPECT_EQ(fatal_text([] { (void)data_home(); }),
              "Data home is not usable: " + (home / entry).string() +
                  ": a symbolic link where vesk keeps a file of its own, which it neither "
                  "writes through nor replaces; put the file itself in its place, or remove the "
                  "link");
    EXPECT_EQ(read_file(dir / "bashrc"), "export PATH\n");
    // Content alone would not reveal a link that had been replaced by a fresh file, so the link
    // itself is checked too.
    EXPECT_TRUE(fs::is_symlink(home / entry));
  }
}

// A process checks its home once and then only what changed in it; a link put in place of a
// file, or among the locks, after the home was found fit is refused all the same.
TEST(DataHome, AHomeFoundFitIsCheckedAgainOnceItChanges) {
  // The two entries change different directories. Swapping settings.json alters the home directly,
  // while calm.lock is a new name that alters only locks, so watching the home's own time would
  // miss it.
  for (const char* entry : {"settings.json", "locks/calm.lock"}) {
    SCOPED_TRACE(entry);
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / "locks");
    write_file(home / "settings.json", "{}");
    write_file(home / "locks" / "brisk.lock", "");
    write_file(dir / "bashrc", "export PATH\n");
    // Times well past, as a home in use for a while has them: the first check is kept.
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // The times are set after all the files are written, because adding an entry to a directory
    // brings its modification time back to the present.
    test::set_modified_time(home / "locks", past);
    test::set_modified_time(home, past);
    ScopedEnv zem_home("ZEM_HOME", home.string());
    EXPECT_EQ(data_home(), home);
    // The second call covers a home already found fit and not changed since.
    EXPECT_EQ(data_home(), home);

    const fs::path link = home / entry;
    // A link cannot be created over an existing name. settings.json exists and is removed first;
    // locks/calm.lock was never there.
    if (fs::exists(link)) fs::remove(link);
    // Creating the link updates the modification time of the directory that holds it, which until
    // now lay an hour back.
    MAKE_SYMLINK_OR_SKIP(dir / "bashrc", link);
    EXPECT_EQ(fatal_text([] { (void)data_home(); }),
              "Data home is not usable: " + link.string() +
                  ": a symbolic link where vesk keeps a file of its own, which it neither "
                  "writes through nor replaces; put the file itself in its place, or remove the "
                  "link");
    EXPECT_EQ(read_file(dir / "bashrc"), "export PATH\n");
  }
}

TEST(DataHome, EmptyOrUnsetZemHomeFallsBackToTheDefault) {
  // An empty value and an unset variable must behave alike.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    // Each pass gets its own directory, so the second has to create the default home again and
    // cannot pass on what the first left behind.
    TempDir dir;
    ScopedEnv zem_home("ZEM_HOME", value);
    ScopedEnv base(DEFAULT_HOME_BASE, (dir / "base").string());
    EXPECT_EQ(data_home(), dir / "base" / "zem");
    EXPECT_TRUE(fs::is_directory(dir / "base" / "zem"));
  }
}

TEST(DataHome, DefaultDataHomeReadsTheEnvironment) {
#ifdef _WIN32
  // Without LOCALAPPDATA the rule falls back to USERPROFILE and adds AppData\Local itself.
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  // The two UTF-8 bytes C3 B8 must come out as the single character U+00F8, which shows that the
  // variable is read as Unicode text.
  ScopedEnv profile("USERPROFILE", "D:\\Users\\s\xC3\xB8ren");
  EXPECT_EQ(default_data_home(), fs::path(L"D:\\Users\\s\u00F8ren\\AppData\\Local\\zem"));
#else
  // With XDG_DATA_HOME unset, the rule appends .local/share/zem to HOME. The directory named need
  // not exist, since only text is joined.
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
  // Nothing can be created below a regular file, so the system reports that a directory was
  // expected.
  const std::string under_file = (dir / "file" / "home").string();
  const std::string cause = ": " + under_file + ": " + not_a_directory();

  {
    ScopedEnv zem_home("ZEM_HOME", under_file);
    // The wording depends on where the home came from: this one names ZEM_HOME, while the default
    // home below is called the zem home directory.
    EXPECT_EQ(fatal_text([] { data_home(); }), "Failed to create ZEM_HOME directory" + cause);
    EXPECT_EQ(fatal_text([] { settings_path(); }), "Failed to create ZEM_HOME directory" + cause);
  }
  {
    ScopedEnv zem_home("ZEM_HOME", std::nullopt);
    ScopedEnv base(DEFAULT_HOME_BASE, under_file);
    // The base is the impossible path and "zem" is appended to it, so the message ends its path in
    // file/home/zem.
    EXPECT_EQ(fatal_text([] { data_home(); }),
              "Failed to create zem home directory: " + (fs::path(under_file) / "zem").string() +
                  ": " + not_a_directory());
  }
  {
    // What goes below the home cannot be made where a file stands in its way.
    const fs::path home = dir / "home";
    fs::create_directories(home);
    // The home itself is fine here; it is the step from psyches to tracked that fails.
    write_file(home / "psyches", "x");
    ScopedEnv zem_home("ZEM_HOME", home.string());
    const std::string tracked_cause =
        ": " + (home / "psyches" / "tracked").string() + ": " + not_a_directory();
    EXPECT_EQ(fatal_text([] { tracked_dir(); }),
              "Failed to create psyche directory" + tracked_cause);
    // The tracked directory is prepared before the agent's path is built, so the message names
    // tracked and not agents/brisk.
    EXPECT_EQ(fatal_text([] { agent_info_path("brisk"); }),
              "Failed to create psyche directory" + tracked_cause);
  }
}

TEST(DataHome, PathsAreBuiltUnderTheHome) {
  ScopedDataHome home;
  const fs::path& h = home.path();
  // The calls run while this array is being filled, with the scoped home in force. Current agents
  // live under psyches/tracked/agents, legacy ones directly under veskery.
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
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(DataHome, OnlyTheHomeVeskeryAndTrackedDirectoriesAreCreated) {
  ScopedDataHome home;
  const fs::path& h = home.path();
  (void)agent_info_path("brisk");
  (void)project_dir("demo");
  (void)seed_dir();
  (void)legacy_agent_info_path("brisk");
  (void)settings_path();
  // The calls above created this directory and veskery as a side effect of naming paths inside
  // them.
  EXPECT_TRUE(fs::is_directory(h / "psyches" / "tracked"));
  EXPECT_TRUE(fs::is_directory(h / "veskery"));
  // Anything deeper is only named. Code that writes an agent's, a project's or the seed's files
  // must create these directories itself.
  EXPECT_FALSE(fs::exists(h / "psyches" / "tracked" / "agents"));
  EXPECT_FALSE(fs::exists(h / "psyches" / "tracked" / "projects"));
  EXPECT_FALSE(fs::exists(h / "psyches" / "tracked" / "seed"));
  EXPECT_FALSE(fs::exists(h / "veskery" / "brisk"));
  EXPECT_FALSE(fs::exists(h / "settings.json"));
}

// The layout names what the resolving operations name, and reads and creates nothing: a home
// that is not there stays not there.
TEST(HomeLayout, NamesThePlacesOfTheOperationsAndCreatesNothing) {
  TempDir dir;
  const fs::path h = dir / "absent-home";
  // The layout is built from a path alone and looks at no environment variable.
  const HomeLayout layout{h};
  const std::pair<fs::path, fs::path> cases[] = {
      {layout.settings(), h / "settings.json"},
      {layout.veskery(), h / "veskery"},
      {layout.legacy_agent("brisk"), h / "veskery" / "brisk"},
      {layout.tracked(), h / "psyches" / "tracked"},
      {layout.seed(), h / "psyches" / "tracked" / "seed"},
      {layout.agents(), h / "psyches" / "tracked" / "agents"},
      {layout.agent("brisk"), h / "psyches" / "tracked" / "agents" / "brisk"},
      {layout.projects(), h / "psyches" / "tracked" / "projects"},
      {layout.project("demo"), h / "psyches" / "tracked" / "projects" / "demo"},
      {layout.locks(), h / "locks"},
      {layout.sync_log(), h / "sync.log"},
      {layout.rotated_sync_log(), h / "sync.log.1"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
  EXPECT_FALSE(fs::exists(h));

  ScopedDataHome home;
  // Over a home that does exist, the layout and the free functions must give equal paths, so the
  // two ways of naming a place cannot drift apart.
  const HomeLayout resolved{data_home()};
  EXPECT_EQ(resolved.seed(), seed_dir());
  EXPECT_EQ(resolved.agent("brisk"), agent_dir("brisk"));
  EXPECT_EQ(resolved.project("demo"), project_dir("demo"));
  EXPECT_EQ(resolved.legacy_agent("brisk"), legacy_agent_dir("brisk"));
  EXPECT_EQ(resolved.settings(), settings_path());
}

TEST(DataHome, AnEntryOfAnyKindCountsAsPresent) {
  ScopedDataHome home;
  write_file(home.path() / "veskery", "not a directory");
  // The path comes back without a stop although a regular file stands there, so a returned path is
  // no proof of a directory.
  EXPECT_EQ(veskery_dir(), home.path() / "veskery");
  EXPECT_EQ(read_file(home.path() / "veskery"), "not a directory");
}

TEST(DataHome, TheHomeIsResolvedAfreshOnEveryCall) {
  ScopedDataHome first;
  EXPECT_EQ(settings_path(), first.path() / "settings.json");
  // The second home takes over while the first is still in scope. A path remembered from the first
  // call would fail the next check.
  ScopedDataHome second;
  EXPECT_EQ(settings_path(), second.path() / "settings.json");
}

TEST(BranchNames, PrefixTheIdOrNameUnchanged) {
  EXPECT_EQ(agent_branch("brisk"), "a-brisk");
  EXPECT_EQ(project_branch("demo"), "p-demo");
  // The space and the slash pass through: the name is neither checked nor escaped here.
  EXPECT_EQ(agent_branch("Odd Name/x"), "a-Odd Name/x");
  // An empty name yields the bare prefix and no error.
  EXPECT_EQ(project_branch(""), "p-");
}

}  // namespace
}  // namespace vesk
