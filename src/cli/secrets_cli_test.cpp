// End-to-end tests of what vesk shows and keeps: a remote's credentials stay in settings.json,
// text a remote sends is shown as text, a remote URL cannot run a command, and the data home
// is private.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/git_shell.h"
#include "platform/file_owner.h"
#include "platform/process.h"
#include "support/build_paths.h"
#include "support/git_servers.h"
#include "support/other_user.h"
#include "support/stand_in_program.h"
#include "support/test_support.h"
#include "support/vesk_user.h"

namespace vesk::test {
namespace {

// Runs the vesk command line as test users and checks what it prints, what it leaves on disk and
// what it starts. Most tests bring a VeskUser into the wanted state with sync enable, worktree and
// commit, then judge the output, the exit codes and the files below the data home. Tracers carry
// the proof: a token in a URL, escape bytes in a hook's message, a marker file, hooks that touch a
// file. A test passes when its tracer turns up only where it may. The order of commands matters,
// because a commit needs an agent's worktree with a file in it.
constexpr std::string_view TOKEN = "s3cr3tT0ken";

// Every file below `dir` whose bytes hold `needle`, as paths relative to `dir`.
std::vector<std::string> files_holding(const fs::path& dir, std::string_view needle) {
  // Filled in directory order, which the standard leaves open; the callers compare with a single
  // name, so they do not depend on it.
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // is_regular_file follows links, so a symlink to a file would pass the first test and report
    // its target under a second name, perhaps one outside `dir`.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    // A search of the raw bytes, whatever the format of the file: git's configuration, a log and
    // JSON are all covered by the same test.
    if (read_file(entry.path()).find(needle) != std::string::npos) {
      found.push_back(fs::relative(entry.path(), dir).string());
    }
  }
  return found;
}

// Looks for the bare token and not for the whole URL, so a message that quotes only part of the
// URL is caught too. EXPECT lets the caller's loop go on to the next command, and `what` tells
// which one failed.
void expect_clean(const VeskRun& run, const std::string& what) {
  EXPECT_EQ(run.out.find(TOKEN), std::string::npos) << what << " printed " << run.out;
  EXPECT_EQ(run.err.find(TOKEN), std::string::npos) << what << " printed " << run.err;
}

TEST(SecretsCli, ATokenInTheRemoteUrlIsNeverPrintedOrStoredOutsideSettings) {
  const VeskUser user;
  // Nothing listens on port 9: every sync step fails at once, and its error names the URL.
  const std::string url = "http://user:" + std::string(TOKEN) + "@127.0.0.1:9/x.git";
  // One user runs the list from top to bottom: enable stores the remote, worktree makes the agent,
  // the commit and the syncs fail against the dead port, and the status, log and doctor commands
  // then have failures to report. The last entry enables the same URL again, to cover a remote
  // that is already set.
  const std::vector<std::vector<std::string>> commands = {
      {"sync", "enable", "--remote", url},
      {"worktree", "--agent", "brisk"},
      {"commit", "--agent", "brisk", "-m", "note", "note.md"},
      {"sync", "now"},
      {"sync-pull", "--agent", "brisk", "--now"},
      {"status"},
      {"status", "--json"},
      {"sync", "status"},
      {"sync", "status", "--json"},
      {"log", "--sync"},
      {"log", "--sync", "--json"},
      {"log", "--agent", "brisk"},
      {"doctor"},
      {"sync", "enable", "--remote", url},
  };
  for (const auto& command : commands) {
    // The worktree exists only after the list's second command, so the file is written when the
    // commit's turn comes and not before the loop.
    if (command[0] == "commit") write_file(user.worktree("brisk") / "note.md", "note\n");
    std::string what;
    for (const std::string& arg : command) what += arg + " ";
    // The exit code is left unchecked, since several of these commands cannot succeed without a
    // remote; only the text counts here.
    const VeskRun run = user.run(command);
    expect_clean(run, what);
    // The test of the first word guards the second: {"status"} has one element, and command[1] is
    // read only for sync entries, which have at least two.
    if (command[0] == "sync" && command[1] == "enable") {
      // The part before the @ is replaced by three stars while host, port and path stay. Without
      // this check an enable that printed nothing at all would pass.
      EXPECT_NE(run.out.find("http://***@127.0.0.1:9/x.git"), std::string::npos) << run.out;
    }
  }

  // The failures were recorded (so the texts that could carry the URL exist) ...
  EXPECT_NE(read_file(user.data_home() / "sync.log").find("127.0.0.1"), std::string::npos);
  // ... and only settings.json holds the token; git's configuration has the bare URL.
  EXPECT_EQ(files_holding(user.data_home(), TOKEN), std::vector<std::string>{"settings.json"});
  // Asked through the worktree, so this is the value git itself would use there.
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"config", "--get", "remote.origin.url"}),
            "http://127.0.0.1:9/x.git");
}

// Every command that opens an agent while sync is on strips it, not only `sync enable`.
TEST(SecretsCli, AnOriginStoredWithItsTokenByAnOlderVersionLosesIt) {
  const VeskUser user;
  const std::string url = "http://user:" + std::string(TOKEN) + "@127.0.0.1:9/x.git";
  // The agent is opened while sync is still off, so there is no origin yet and the `git remote
  // add` below can succeed; git refuses to add a name that exists.
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  git_ok(user.worktree("brisk"), {"remote", "add", "origin", url});
  // Exit 0 although nothing answers at the URL: enabling does not depend on reaching the remote.
  ASSERT_EQ(user.run({"sync", "enable", "--remote", url}).code, 0);
  EXPECT_EQ(git_ok(user.worktree("brisk"), {"config", "--get", "remote.origin.url"}),
            "http://127.0.0.1:9/x.git");
  // Sets the baseline for the loop below: from here on, a token in git's configuration can only be
  // the one the loop puts there.
  EXPECT_EQ(files_holding(user.data_home(), TOKEN), std::vector<std::string>{"settings.json"});

  // This commit and the one in the loop give the branch two versions of note.md, so the restore
  // from HEAD~1 has a "note" to bring back after "again".
  write_file(user.worktree("brisk") / "note.md", "note\n");
  ASSERT_EQ(user.run({"commit", "--agent", "brisk", "-m", "n", "note.md"}).code, 0);
  // Linked worktrees share their repository's configuration, so what git writes from brisk's
  // worktree lands in this file. It can still be read after forget has taken the worktree away.
  const fs::path seed_config = user.data_home() / "psyches" / "tracked" / "seed" / "config";
  // Nothing answers on port 9: the syncs fail (exit 1), and strip it all the same.
  const std::vector<std::pair<std::vector<std::string>, int>> commands = {
      {{"worktree", "--agent", "brisk"}, 0},
      {{"commit", "--agent", "brisk", "-m", "again", "note.md"}, 0},
      {{"sync", "now"}, 1},
      {{"sync", "now", "--agent", "brisk"}, 1},
      {{"sync-pull", "--agent", "brisk", "--now"}, 1},
      {{"restore", "--agent", "brisk", "--from", "HEAD~1", "note.md"}, 0},
      {{"forget", "--agent", "brisk", "--force"}, 0},
  };
  // forget has to stay last, because each round first writes the URL through brisk's worktree.
  for (const auto& [command, code] : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    // The text differs from the "note" committed above, so that git has a change to commit.
    if (command[0] == "commit") write_file(user.worktree("brisk") / "note.md", "again\n");
    // As an older version left it.
    git_ok(user.worktree("brisk"), {"config", "remote.origin.url", url});
    // Proves that the token was really put back; otherwise the check after the run could pass
    // without the command having stripped anything.
    ASSERT_NE(read_file(seed_config).find(TOKEN), std::string::npos);
    const VeskRun run = user.run(command);
    // The table expects 0 from the commit as well, though the remote is dead: only the commands
    // that are asked to sync report the failure in their exit code.
    EXPECT_EQ(run.code, code) << run.err;
    EXPECT_EQ(read_file(seed_config).find(TOKEN), std::string::npos) << read_file(seed_config);
  }
  // Wider than the check in the loop: it also finds a copy that a command made in some file other
  // than the seed's config.
  EXPECT_EQ(files_holding(user.data_home(), TOKEN), std::vector<std::string>{"settings.json"});
}

// The hook runs on the server (vesk runs none of a local remote's hooks).
TEST(SecretsCli, EscapeSequencesFromARemoteHookAreShownAsText) {
  if (const auto missing = HttpGitServer::missing()) GTEST_SKIP() << *missing;
  const HttpGitServer server;
  ASSERT_TRUE(server.running());
  // git runs pre-receive before it updates any ref, and a nonzero exit refuses the whole push.
  // What the hook writes to stderr is relayed to the pushing side, which is how its bytes reach
  // vesk. It is installed before the first commit, so the first push already meets it.
  const fs::path hook = server.create_repo("team.git") / "hooks" / "pre-receive";
  const VeskUser user;
  // Retitles the window, clears the screen and moves the cursor, then refuses the push.
  test::install_stand_in(hook, {"err",
                                "evil\033]0;owned\007\033[2J\033[1;1Hfake ok\233"
                                "31m\n",
                                "exit", "1"});
  ASSERT_EQ(user.run({"sync", "enable", "--remote", server.url_with_token("team.git")}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "note.md", "note\n");

  // A braced list is evaluated from left to right, so the commit and the sync meet the hook first
  // and the later commands report what those two recorded.
  std::vector<VeskRun> runs = {user.run({"commit", "--agent", "brisk", "-m", "n", "note.md"}),
                               user.run({"sync", "now"}),
                               user.run({"status"}),
                               user.run({"status", "--json"}),
                               user.run({"sync", "status"}),
                               user.run({"log", "--sync"}),
                               user.run({"doctor"})};
  // Guards against an empty success: if the hook's message never arrived, the searches for control
  // bytes would pass for lack of any text.
  bool hook_text_seen = false;
  for (const VeskRun& run : runs) {
    for (const std::string* text : {&run.out, &run.err}) {
      // The hook writes octal 033, which is the byte 0x1b, and octal 007, which is 0x07; neither
      // may come through raw on either stream.
      EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
      EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
      // U+009B is a one-character form of ESC [ and takes the bytes c2 9b in UTF-8. The hook sends
      // the lone byte octal 233, which is 0x9b, so this catches output that turned it into the
      // character.
      EXPECT_EQ(text->find("\xc2\x9b"), std::string::npos) << *text;
      // "evil" stands before the first escape byte, so it is found however the bytes after it are
      // shown.
      if (text->find("evil") != std::string::npos) hook_text_seen = true;
    }
  }
  EXPECT_TRUE(hook_text_seen);
  for (const char* file : {"sync.log", "settings.json"}) {
    const std::string kept = read_file(user.data_home() / file);
    EXPECT_EQ(kept.find('\x1b'), std::string::npos) << file << ": " << kept;
    EXPECT_EQ(kept.find("\\u001b"), std::string::npos) << file << ": " << kept;
  }
}

TEST(SecretsCli, TheExtTransportStaysOffWhateverTheUsersGitConfigSays) {
  const VeskUser user;
  // git's ext transport runs the command its URL names. Here that command creates this file, so
  // the file's existence is the proof that it ran.
  const fs::path marker = user.home() / "ext-ran";
  const fs::path config = user.home() / "permissive.gitconfig";
  // Allows ext both by the general setting and by its own, so that the user's configuration is as
  // permissive as it can be.
  write_file(config, "[protocol]\n\tallow = always\n[protocol \"ext\"]\n\tallow = always\n");
  // GIT_ALLOW_PROTOCOL overrides the protocol settings in git's configuration, so ext is allowed
  // by both routes at once and vesk has to hold against each.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"GIT_CONFIG_GLOBAL", config.string()}, {"GIT_ALLOW_PROTOCOL", "ext:file"}};
  // In an ext URL "% " stands for a space inside an argument, so sh gets three words: sh, -c and
  // "touch" with the marker's path.
  const std::string url = "ext::sh -c touch% " + marker.string();

  // The URL is accepted and stored, so the commands that follow really have an ext remote to work
  // with.
  ASSERT_EQ(user.run_with_env(env, {"sync", "enable", "--remote", url}).code, 0);
  ASSERT_EQ(user.run_with_env(env, {"worktree", "--agent", "brisk"}).code, 0);
  write_file(user.worktree("brisk") / "note.md", "note\n");
  (void)user.run_with_env(env, {"commit", "--agent", "brisk", "-m", "n", "note.md"});
  (void)user.run_with_env(env, {"sync", "now"});
  (void)user.run_with_env(env, {"sync-pull", "--agent", "brisk", "--now"});
  (void)user.run_with_env(env, {"doctor"});
  // Asking the remote about an agent this machine lacks, and about a branch to delete.
  (void)user.run_with_env(env, {"sync", "now", "--agent", "calm"});
  (void)user.run_with_env(env, {"worktree", "--agent", "calm"});
  (void)user.run_with_env(env, {"forget", "--agent", "brisk", "--force", "--delete-remote-branch"});
  // One check at the end is enough, since nothing in the test removes the marker: a run by any of
  // the commands would still show.
  EXPECT_FALSE(fs::exists(marker));
  // Shows that the sequence reached forget and that it did its local work, although the remote
  // could not be asked to delete the branch.
  EXPECT_FALSE(fs::exists(user.worktree("brisk")));
}

// Every hook git knows, in the user's own hooks directory (core.hooksPath in their git
// configuration) on one machine and in the seed's hooks directory on the other, while the two
// commit, pull (rebasing and settling), push, restore and forget: none runs.
TEST(SecretsCli, NoHookOfTheUsersConfigurationOrOfTheSeedRunsForAnyCommand) {
  if (!git_shell_runs_any_command()) {
    GTEST_SKIP() << "git's shell here runs only git's own programs: a local remote's "
                    "receive-pack reads the user's hooks path";
  }
  const VeskUser a;
  const VeskUser b;
  // Both machines' hooks record here, outside either home, so nothing vesk does to its own
  // directories can remove the evidence.
  const TempDir ran;
  const auto install_hooks = [&](const fs::path& dir, const std::string& machine) {
    fs::create_directories(dir);
    for (const char* hook : {"applypatch-msg",   "pre-applypatch",   "post-applypatch",
                             "pre-commit",       "pre-merge-commit", "prepare-commit-msg",
                             "commit-msg",       "post-commit",      "pre-rebase",
                             "post-checkout",    "post-merge",       "pre-push",
                             "pre-receive",      "update",           "proc-receive",
                             "post-receive",     "post-update",      "reference-transaction",
                             "push-to-checkout", "pre-auto-gc",      "post-rewrite",
                             "post-index-change"}) {
      // A hook leaves a file named after machine and hook, such as "a-pre-commit", so a failure
      // says which one ran and where it was installed.
      test::install_stand_in(dir / hook, {"touch", (ran / (machine + "-" + hook)).string()});
    }
  };
  install_hooks(a.home() / "hooks", "a");
  // Written before a's first command, so that creating its data home is covered too. The path uses
  // forward slashes because a backslash starts an escape in git's configuration.
  write_file(a.home() / ".gitconfig",
             "[core]\n\thooksPath = " + (a.home() / "hooks").generic_string() + "\n");
  ASSERT_EQ(a.run({"worktree", "--agent", "brisk"}).code, 0);
  ASSERT_EQ(a.run({"sync", "enable", "--remote", a.remote().string()}).code, 0);
  write_file(a.worktree("brisk") / "notes.md", "a\n");
  ASSERT_EQ(a.run({"commit", "--agent", "brisk", "-m", "a", "notes.md"}).code, 0);

  // b turns sync on against a's remote, where brisk has already been pushed, before opening the
  // agent: both machines then hold the same brisk and can change it apart.
  ASSERT_EQ(b.run({"sync", "enable", "--remote", a.remote().string()}).code, 0);
  ASSERT_EQ(b.run({"worktree", "--agent", "brisk"}).code, 0);
  // These go into the seed's own repository, so they are added after b's worktree command has made
  // it.
  install_hooks(b.data_home() / "psyches" / "tracked" / "seed" / "hooks", "b");
  // Both change the same file apart: the next pulls rebase, and settle.
  write_file(b.worktree("brisk") / "notes.md", "a\nb\n");
  write_file(b.worktree("brisk") / "memory.xml", "<b/>\n");
  // b's commit goes to the remote first, so a's commit below is the one that has to take in the
  // other side's work.
  EXPECT_EQ(b.run({"commit", "--agent", "brisk", "-m", "b", "notes.md", "memory.xml"}).code, 0);
  write_file(a.worktree("brisk") / "notes.md", "a\nfrom a\n");
  write_file(a.worktree("brisk") / "memory.xml", "<a/>\n");
  EXPECT_EQ(a.run({"commit", "--agent", "brisk", "-m", "a2", "notes.md", "memory.xml"}).code, 0);
  // Brings a's result back to b, so that both machines have gone through a pull with changes of
  // the other.
  EXPECT_EQ(b.run({"sync", "now"}).code, 0);
  EXPECT_EQ(a.run({"restore", "--agent", "brisk", "--from", "HEAD~1", "notes.md"}).code, 0);
  EXPECT_EQ(b.run({"forget", "--agent", "brisk", "--force"}).code, 0);
  // Both sides created memory.xml with different content. a still holds its own text, with no
  // conflict markers in it; the restore above named only notes.md and so cannot be the reason.
  EXPECT_EQ(read_file(a.worktree("brisk") / "memory.xml"), "<a/>\n");

  // Collects the names instead of counting files, so that a failure prints the hooks that ran.
  std::vector<std::string> hooks_run;
  for (const auto& entry : fs::directory_iterator(ran.path())) {
    hooks_run.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(hooks_run, std::vector<std::string>{});
}

#ifndef _WIN32
TEST(SecretsCli, EverythingVeskCreatesInAFreshHomeIsOwnerOnly) {
  const VeskUser user;
  ASSERT_EQ(user.run({"sync", "enable", "--remote", user.remote().string()}).code, 0);
  ASSERT_EQ(user.run({"worktree", "--agent", "brisk"}).code, 0);
  const fs::path note = user.worktree("brisk") / "note.md";
  write_file(note, "note\n");
  // The agent's own file is the agent's business; everything else is vesk's and git's.
  fs::permissions(note, fs::perms::owner_read | fs::perms::owner_write);
  const VeskRun commit = user.run({"commit", "--agent", "brisk", "-m", "n", "note.md"});
  ASSERT_EQ(commit.code, 0) << commit.err;
  ASSERT_EQ(user.run({"status"}).code, 0);

  std::vector<std::string> open;
  // The bits that must all be clear: 0700 & 077 is 0 and passes, while 0755 & 077 is 055 and is
  // reported.
  const auto others = fs::perms::group_all | fs::perms::others_all;
  // The recursive iterator does not visit its starting directory, so the data home itself is
  // tested here and listed as ".".
  if ((fs::status(user.data_home()).permissions() & others) != fs::perms::none) open.push_back(".");
  for (const auto& entry : fs::recursive_directory_iterator(user.data_home())) {
    // status() follows a link, so the mode it gives would be that of the target and not of an
    // entry of the data home.
    if (entry.is_symlink()) continue;
    if ((entry.status().permissions() & others) != fs::perms::none) {
      open.push_back(fs::relative(entry.path(), user.data_home()).string());
    }
  }
  EXPECT_EQ(open, std::vector<std::string>{});
  EXPECT_NE(user.run({"doctor"}).out.find("privacy: the data home is readable by its owner only"),
            std::string::npos);
}

TEST(SecretsCli, AnOlderHomeOpenToOthersIsTightenedAndDoctorWarnsAboutWhatIsLeft) {
  const VeskUser user;
  fs::create_directories(user.data_home() / "psyches");
  write_file(user.data_home() / "sync.log", "");
  // Modes are set outright, here 0755, because the creation calls above leave them to the umask of
  // whoever runs the test.
  fs::permissions(user.data_home(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  fs::permissions(user.data_home() / "sync.log", fs::perms::owner_read | fs::perms::owner_write |
                                                     fs::perms::group_read |
                                                     fs::perms::others_read);
  fs::permissions(user.data_home() / "psyches", fs::perms::owner_all | fs::perms::group_read |
                                                    fs::perms::group_exec | fs::perms::others_read |
                                                    fs::perms::others_exec);
  // This one run has to do both jobs that are checked below: tighten the data home and sync.log,
  // and warn about `psyches`, which keeps its mode.
  const VeskRun doctor = user.run({"doctor"});
  EXPECT_EQ(fs::status(user.data_home()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(user.data_home() / "sync.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // The bits named are the directory's mode without the owner's part: 0755 & 077 is 055. The
  // expected text stops before the closing quote of the hint, since find needs only a part of the
  // line.
  EXPECT_NE(doctor.out.find("warning  privacy: other users may read " +
                            (user.data_home() / "psyches").string() +
                            " (group/other bits 055); hint: run \"chmod -R go-rwx " +
                            user.data_home().string()),
            std::string::npos)
      << doctor.out;
}
#endif

TEST(SecretsCli, ADataHomeThatIsAFileFailsEveryCommandNamingIt) {
  const VeskUser user;
  // The file takes the place of the directory before any command runs, so not one of them can
  // create the data home first.
  write_file(user.data_home(), "not a directory\n");
  const std::string expected =
      "vesk: data home " + user.data_home().string() + " (from ZEM_HOME) is not a directory\n";
  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"status"},
                                             {"status", "--json"},
                                             {"home"},
                                             {"worktree", "--agent", "brisk"},
                                             {"sync", "status"},
                                             {"log", "--sync"},
                                             {"commit", "--agent", "brisk", "notes.md"}}) {
    const VeskRun run = user.run(command);
    EXPECT_EQ(run.code, 1) << command[0];
    // Compares the whole of stderr and not a part, so a second message, from git for instance,
    // fails the test.
    EXPECT_EQ(run.err, expected) << command[0];
  }
  const VeskRun doctor = user.run({"doctor"});
  EXPECT_EQ(doctor.code, 1);
  EXPECT_EQ(doctor.err, expected);
}

// Every entry below `dir` with its mode, whether `other` owns it and, for files, its bytes.
std::string owners_and_bytes(const fs::path& dir, const OtherUser& other) {
  // A snapshot as one string, to be compared before and after. The mode is printed in decimal, so
  // 0600 appears as 384. Comparing relies on an unchanged tree being listed in the same order both
  // times.
  std::string out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    out += fs::relative(entry.path(), dir).string() + " " +
           std::to_string(static_cast<unsigned>(fs::symlink_status(entry.path()).permissions())) +
           (other.owns(entry.path()) ? " theirs" : " NOT THEIRS");
    if (entry.is_regular_file()) out += " " + read_file(entry.path());
    out += "\n";
  }
  return out;
}

// Another user makes a data home in a directory everyone may write to, as /tmp is; this
// user's vesk refuses it, says whose it is and what to do, and changes nothing in it.
TEST(SecretsCli, ADataHomeAnotherUserMadeIsRefusedSayingWhoseItIs) {
  const auto other = OtherUser::find();
  if (!other) GTEST_SKIP() << OtherUser::why_not();
  const VeskUser user;
  const TempDir dir;
  // The other user must be able to pass through this directory to reach `shared`, hence 0755.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  // With the sticky bit everyone may create entries here, but in general only an entry's owner may
  // remove or rename it.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const fs::path home = shared / "zem";

  // Built by hand instead of through VeskUser, because the process has to run as the other user.
  platform::ProcessCommand made = vesk_command(dir.path(), cli_exe_path());
  // HOME points at a directory that user can write to, and ZEM_HOME is removed below so that
  // --home alone picks the data home.
  made.env_set = {{"HOME", shared.string()}};
  made.env_remove = {"ZEM_HOME"};
  made.working_dir = shared;
  made.args = {"--home", home.string(), "worktree", "--agent", "brisk"};
  made.timeout = CLI_TIMEOUT;
  const auto by_other = platform::run_process(other->as_this_user(made));
  ASSERT_TRUE(by_other.ok()) << by_other.error().describe();
  ASSERT_EQ(by_other.value().status.code, 0) << by_other.value().err;
  // The premise of the test: if the home were not the other user's, the refusals below would have
  // some other cause.
  ASSERT_TRUE(other->owns(home));
  // Adds a file with known bytes and hands it over, so the snapshot can show a log that was
  // appended to. It is taken only after this, when the setup is complete.
  write_file(home / "sync.log", "theirs\n");
  other->give(home / "sync.log");
  const std::string before = owners_and_bytes(home, *other);

  const std::string me = platform::current_user().name;
  const std::string refused = "vesk: data home " + home.string() +
                              " (from --home) is not usable: owned by " + other->name() + " (uid " +
                              std::to_string(other->id()) + "), not by you (" + me +
                              "); use a data home of your own (--home DIR or ZEM_HOME), or make "
                              "this one yours (chown -R " +
                              me + " " + home.string() + ")\n";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"worktree", "--agent", "brisk"},
                                             {"sync", "enable", "--remote", user.remote().string()},
                                             {"status"},
                                             {"log", "--sync"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> with_home = {"--home", home.string()};
    // --home goes in front of the command's own words, giving for example `--home DIR status`.
    with_home.insert(with_home.end(), args.begin(), args.end());
    const VeskRun run = user.run(with_home);
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(run.err, refused);
  }
  const VeskRun doctor = user.run({"--home", home.string(), "doctor"});
  EXPECT_NE(doctor.out.find("owned by " + other->name()), std::string::npos) << doctor.out;
  // Unlike the commands above, hook-prompt exits 0 on the refused home.
  EXPECT_EQ(user.run({"--home", home.string(), "hook-prompt"}, "{}").code, 0);
  // Covers all the runs since the snapshot: no entry added or gone, no mode or owner changed, no
  // byte written.
  EXPECT_EQ(owners_and_bytes(home, *other), before);
}

}  // namespace
}  // namespace vesk::test
