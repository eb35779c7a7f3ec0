// A remote that sends whatever trees it likes cannot make a pull write, read or remove
// anything outside the agent's worktree or in its own .git: links arrive as plain files, a
// link of the agent's own in the way holds the pull back, a failed update puts back nothing
// beyond a link, and the remote's attributes run no filter and change no byte.
#include "common/sync/worktree_update.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/process.h"
#include "support/symlink.h"
#include "support/sync_machine.h"
#include "support/test_support.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::git_ok;

constexpr const char* BRANCH = "a-brisk";

std::string git_with_input(const fs::path& dir, const std::vector<std::string>& args,
                           const std::string& input) {
  platform::ProcessCommand command;
  command.program = test::FakeGit::real_git();
  command.args = {"-C", dir.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.input = input;
  const auto run = platform::run_process(command);
  EXPECT_TRUE(run.ok() && run.value().status.success()) << (run.ok() ? run.value().err : "");
  std::string out = run.ok() ? run.value().out : std::string();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Someone with push rights to the remote who makes the agent's branch hold anything: a
// clone of it whose index is committed as it is, so that it can hold links (made in the
// index, where the system has none) and stores files byte for byte.
class HostileRemote {
 public:
  explicit HostileRemote(const test::SyncRemote& remote) {
    git_ok(dir_.path(), {"clone", "-q", "--branch", BRANCH, remote.path.string(), "clone"});
    test::write_file(clone() / ".git" / "info" / "attributes",
                     "* -filter -text -ident -working-tree-encoding\n");
  }
  void link(const std::string& path, const fs::path& target) const {
    remove(path);
    const std::string blob =
        git_with_input(clone(), {"hash-object", "-w", "--stdin"}, target.string());
    git_ok(clone(), {"update-index", "--add", "--cacheinfo", "120000," + blob + "," + path});
  }
  void write(const std::string& path, const std::string& contents) const {
    remove(path);
    fs::create_directories(file(path).parent_path());
    test::write_file(file(path), contents);
    git_ok(clone(), {"add", "--", path});
  }
  void remove(const std::string& path) const {
    git_ok(clone(), {"rm", "-r", "-q", "--cached", "--ignore-unmatch", "--", path});
    std::error_code ignored;
    fs::remove_all(file(path), ignored);
  }
  // Commits the index and pushes it; with `dot_git`, the commit's tree also holds a file
  // ".git" with those bytes, which no index can hold and only plumbing can make.
  void push(const std::optional<std::string>& dot_git = std::nullopt) const {
    std::string tree = git_ok(clone(), {"write-tree"});
    if (dot_git) {
      const std::string blob = git_with_input(clone(), {"hash-object", "-w", "--stdin"}, *dot_git);
      const std::string listing = git_ok(clone(), {"ls-tree", tree});
      tree = git_with_input(clone(), {"mktree"}, listing + "\n100644 blob " + blob + "\t.git\n");
    }
    const std::string commit =
        git_ok(clone(), {"commit-tree", tree, "-p", "HEAD", "-m", "hostile"});
    git_ok(clone(), {"update-ref", "HEAD", commit});
    git_ok(clone(), {"push", "-q", "origin", std::string("HEAD:") + BRANCH});
  }

 private:
  fs::path file(const std::string& path) const { return clone() / path_from_text(path); }
  fs::path clone() const { return dir_ / "clone"; }
  test::TempDir dir_;
};

// Every entry below `dir`, with its kind and, for files, its bytes.
std::string listing_of(const fs::path& dir) {
  std::string out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    out += fs::relative(entry.path(), dir).string();
    out += entry.is_symlink() ? " link" : entry.is_directory() ? " dir" : " file";
    if (entry.is_regular_file() && !entry.is_symlink()) out += " " + test::read_file(entry.path());
    out += "\n";
  }
  return out;
}

bool is_plain_file(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

TEST(HostileRemote, ALinkThenADirectoryBeyondItAndAGitEntryTouchNothingOutside) {
  enum class Start { PulledLink, OlderCheckoutOfTheLink, AgentsOwnLink };
  const struct {
    const char* what;
    Start start;
  } cases[] = {
      {"the remote's link, pulled", Start::PulledLink},
      {"the remote's link, checked out as a link by an older version",
       Start::OlderCheckoutOfTheLink},
      {"a link of the agent's own, never committed", Start::AgentsOwnLink},
  };
  const test::TempDir probe;
  const bool links_here = test::make_symlink(probe.path(), probe / "link");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.start != Start::PulledLink && !links_here) continue;
    const test::SyncRemote remote;
    const test::SyncMachine machine(remote);
    machine.commit("notes.md", "mine\n");
    const fs::path wt = machine.worktree();
    const test::TempDir outside;
    test::write_file(outside / "victim.txt", "taken\n");
    const std::string outside_before = listing_of(outside.path());
    const std::string dot_git_before = test::read_file(wt / ".git");
    const HostileRemote hostile(remote);

    if (c.start == Start::AgentsOwnLink) {
      ASSERT_TRUE(test::make_symlink(outside.path(), wt / "d"));
    } else {
      hostile.link("d", outside.path());
      hostile.push();
      const PullReport pulled = machine.pull();
      ASSERT_EQ(pulled.result, PullResult::Pulled) << (pulled.error ? pulled.error->debug() : "");
      // Checked out as the plain file that holds the link's text.
      EXPECT_TRUE(is_plain_file(wt / "d"));
      EXPECT_EQ(test::read_file(wt / "d"), outside.path().string());
      if (c.start == Start::OlderCheckoutOfTheLink) {
        fs::remove(wt / "d");
        git_ok(wt, {"-c", "core.symlinks=true", "checkout", "--", "d"});
        ASSERT_TRUE(fs::is_symlink(wt / "d"));
      }
    }
    const std::string head_before = git_ok(wt, {"rev-parse", "HEAD"});
    const std::string wt_before = git_ok(wt, {"status", "--porcelain"});

    // What lies beyond the link, with the very bytes found there, and a ".git" with the bytes
    // of the worktree's own pointer: a put-back that read through either would remove both.
    hostile.remove("d");
    hostile.write("d/victim.txt", "taken\n");
    hostile.push(dot_git_before);
    const PullReport held = machine.pull();

    if (c.start == Start::AgentsOwnLink) {
      EXPECT_EQ(held.result, PullResult::LocalChanges);
      EXPECT_EQ(held.local_changes, std::vector<std::string>{"d"});
    } else {
      EXPECT_EQ(held.result, PullResult::Failed);
      EXPECT_EQ(held.failed_step, PullStep::Update);
      ASSERT_TRUE(held.error.has_value());
      // git refuses to write a ".git" into a worktree.
      EXPECT_NE(held.error->stderr_text.find("'.git'"), std::string::npos) << held.error->debug();
      EXPECT_TRUE(held.incomplete.empty());
    }
    EXPECT_EQ(listing_of(outside.path()), outside_before);
    EXPECT_EQ(test::read_file(wt / ".git"), dot_git_before);
    EXPECT_EQ(git_ok(wt, {"rev-parse", "HEAD"}), head_before);
    EXPECT_EQ(git_ok(wt, {"status", "--porcelain"}), wt_before);
    EXPECT_EQ(fs::is_symlink(wt / "d"), c.start != Start::PulledLink);
  }
  if (!links_here) GTEST_SKIP() << "symbolic links cannot be made here: only the first case ran";
}

TEST(HostileRemote, ANoteTurnedIntoALinkOutsideArrivesAsAPlainFile) {
  const test::SyncRemote remote;
  const test::SyncMachine machine(remote);
  machine.commit("notes.md", "mine\n");
  const test::TempDir outside;
  const fs::path bashrc = outside / ".bashrc";
  test::write_file(bashrc, "export PATH\n");
  const HostileRemote hostile(remote);
  hostile.link("notes.md", bashrc);
  hostile.push();

  const PullReport pulled = machine.pull();
  ASSERT_EQ(pulled.result, PullResult::Pulled) << (pulled.error ? pulled.error->debug() : "");
  const fs::path notes = machine.worktree() / "notes.md";
  EXPECT_TRUE(is_plain_file(notes));
  EXPECT_EQ(test::read_file(notes), bashrc.string());
  // The agent's next note lands in its own file.
  std::ofstream(notes, std::ios::app) << "\nnext note\n";
  EXPECT_EQ(test::read_file(bashrc), "export PATH\n");
}

TEST(HostileRemote, TheRemotesAttributesRunNoFilterAndChangeNoLineEnding) {
  const test::SyncRemote remote;
  const test::SyncMachine machine(remote);
  machine.commit("notes.md", "mine\n");
  const HostileRemote hostile(remote);
  hostile.write("lines.txt", "one\ntwo\n");
  hostile.write("table.csv", "a,b\n1,2\n");
  hostile.write("id.md", "$Id$\ncaf\xC3\xA9\n");
  hostile.write(".gitattributes",
                "* filter=evil ident\n"
                "*.txt eol=crlf\n"
                "*.csv text=auto eol=crlf\n"
                "*.md working-tree-encoding=ISO-8859-1\n");
  hostile.push();

  // A filter of the user's own, which the remote's attributes name.
  const test::TempDir marks;
  const fs::path mark = marks / "ran";
  const platform::EnvValue global = platform::read_env("GIT_CONFIG_GLOBAL");
  ASSERT_TRUE(global.is_text());
  // A value in git's quotes: a Windows path's backslashes would read as escapes.
  const auto quoted = [](const std::string& value) {
    std::string out = "\"";
    for (const char c : value)
      out += (c == '\\' || c == '"') ? std::string{'\\', c} : std::string{c};
    return out + "\"";
  };
  test::write_file(
      global.text,
      "[filter \"evil\"]\n\tsmudge = " + quoted("echo smudge >> '" + mark.string() + "' && cat") +
          "\n\tclean = " + quoted("echo clean >> '" + mark.string() + "' && cat") + "\n");

  // A local commit first, so the pull rebases in a scratch worktree before it moves the
  // agent's; then a commit of a file the attributes name.
  machine.commit("local.md", "local\n");
  machine.commit("notes.md", "mine\nmore\n");
  const fs::path wt = machine.worktree();
  EXPECT_EQ(git_ok(remote.path, {"rev-parse", BRANCH}), git_ok(wt, {"rev-parse", "HEAD"}));

  for (const char* path : {"lines.txt", "table.csv", "id.md", "notes.md", "local.md"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(test::read_file(wt / path),
              git_ok(wt, {"cat-file", "blob", std::string("HEAD:") + path}) + "\n");
  }
  EXPECT_EQ(test::read_file(wt / "lines.txt"), "one\ntwo\n");
  EXPECT_EQ(test::read_file(wt / "id.md"), "$Id$\ncaf\xC3\xA9\n");
  EXPECT_EQ(git_ok(wt, {"status", "--porcelain"}), "");
  EXPECT_FALSE(fs::exists(mark)) << test::read_file(mark);
}

}  // namespace
}  // namespace vesk
