// End-to-end tests of `vesk restore` and of `vesk log --agent ID FILE`: two data homes on one
// bare remote stand for two machines of one user, each stamping its commits with its name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "support/symlink.h"
#include "support/test_support.h"
#include "support/vesk_user.h"
#include "vesk/path_text.h"

namespace vesk::test {
namespace {

// A user's machine with a name, and a clock the test sets for the commits it makes.
class Machine {
 public:
  // The name reaches vesk through the environment in run(), so two objects with different names
  // act as two machines although both run on one host.
  explicit Machine(std::string name) : name_(std::move(name)) {}

  // Runs vesk on this machine; commits made by the run get `date` as their time when given.
  VeskRun run(std::vector<std::string> args, const std::string& date = {}) const {
    // The tests later look for this name in the Machine trailer and in the machine column of the
    // log.
    std::vector<std::pair<std::string, std::string>> env = {{"COMPUTERNAME", name_}};
    // Git takes the committer time from this variable. Without a date the run uses the real clock,
    // so tests can't assert the exact time of such commits.
    if (!date.empty()) env.emplace_back("GIT_COMMITTER_DATE", date);
    return user_.run_with_env(std::move(env), std::move(args));
  }

  // Writes the agent's notes.md and commits it at `date`.
  void write_notes(const std::string& text, const std::string& date) const {
    // The worktree of brisk has to exist first. The function returns void because ASSERT_EQ needs
    // that, and a failed assertion leaves this helper, not the calling test.
    write_file(worktree() / "notes.md", text);
    const VeskRun committed = run({"commit", "--agent", "brisk", "notes.md"}, date);
    ASSERT_EQ(committed.code, 0) << committed.err;
  }

  fs::path worktree() const { return user_.worktree("brisk"); }
  std::string notes() const { return read_file(worktree() / "notes.md"); }
  std::string git(const std::vector<std::string>& args) const { return git_ok(worktree(), args); }
  const VeskUser& user() const { return user_; }

 private:
  VeskUser user_;
  std::string name_;
};

// Builds a history of two versions from two machines, then selects versions by --machine, --at and
// --from in turn. The steps depend on each other: each restore adds to or checks the history left
// by the one before, and the log at the end lists the whole sequence.
TEST(RestoreCommand, EachMachinesVersionComesBackByMachineTimeAndCommit) {
  const Machine laptop("laptop");
  const Machine desk("desk");
  // Both data homes are pointed at the laptop's remote; the shared path is what makes them two
  // machines of one user.
  const std::string remote = path_text_lossy(laptop.user().remote());
  ASSERT_EQ(laptop.run({"sync", "enable", "--remote", remote}).code, 0);
  ASSERT_EQ(desk.run({"sync", "enable", "--remote", remote}).code, 0);

  ASSERT_EQ(laptop.run({"worktree", "--agent", "brisk"}).code, 0);
  laptop.write_notes("the laptop's notes\n", "2025-03-04T05:00:00Z");
  // Read right after the commit, while HEAD is still the laptop's version; later expectations name
  // it by this id.
  const std::string laptop_version = laptop.git({"rev-parse", "--short", "HEAD"});
  // The desk has no worktree for brisk yet, so this sync is what brings the agent in, and
  // write_notes on the desk depends on it.
  ASSERT_EQ(desk.run({"sync", "now", "--agent", "brisk"}).code, 0);
  desk.write_notes("the desk's notes\n", "2025-03-04T06:00:00Z");
  const std::string desk_version = desk.git({"rev-parse", "--short", "HEAD"});
  // The laptop has to hold the desk's text first; otherwise its file would already match its own
  // version and the restore below would have nothing to commit.
  ASSERT_EQ(laptop.run({"sync", "now"}).code, 0);
  ASSERT_EQ(laptop.notes(), "the desk's notes\n");

  // By machine: the laptop's own text, back as a new commit that the sync pushes at once.
  const VeskRun mine =
      laptop.run({"restore", "--agent", "brisk", "--machine", "laptop", "notes.md"});
  ASSERT_EQ(mine.code, 0) << mine.err;
  // Three parts in order: the file's line with the source version, the commit report with the new
  // HEAD, and the sync result. HEAD is read after the run, so it is the restoring commit and not
  // laptop_version.
  EXPECT_EQ(mine.out, "restored notes.md from " + laptop_version +
                          " (laptop, 2025-03-04T05:00:00Z)\n[a-brisk " +
                          laptop.git({"rev-parse", "--short", "HEAD"}) +
                          "] restore notes.md from " + laptop_version +
                          "\nsync: nothing to pull, pushed\n");
  EXPECT_EQ(mine.err, "");
  EXPECT_EQ(laptop.notes(), "the laptop's notes\n");
  // Finding the text at position 0 means the commit body starts with the trailer, so the restore
  // is stamped with the machine that ran it.
  EXPECT_EQ(laptop.git({"log", "-1", "--format=%b"}).rfind("Machine: laptop\n", 0), 0u);
  // History stays as it was, the restore on top of it.
  EXPECT_EQ(laptop.git({"rev-parse", "--short", "HEAD~1"}), desk_version);

  // By time, on the other machine once it has pulled: that version is there already.
  ASSERT_EQ(desk.run({"sync", "now"}).code, 0);
  // Kept to show that the next restore adds no commit.
  const std::string tip = desk.git({"rev-parse", "HEAD"});
  // 05:30 lies between the laptop's commit at 05:00 and the desk's at 06:00, so the laptop's
  // version is chosen. The file already has that text from the pulled restore, and the report
  // names the original commit rather than the restoring one.
  const VeskRun same =
      desk.run({"restore", "--agent", "brisk", "--at", "2025-03-04T05:30:00Z", "notes.md"});
  ASSERT_EQ(same.code, 0) << same.err;
  EXPECT_EQ(same.out, "notes.md is already as in " + laptop_version +
                          " (laptop, 2025-03-04T05:00:00Z)\nnothing to commit\n");
  EXPECT_EQ(desk.git({"rev-parse", "HEAD"}), tip);

  // By commit, an abbreviated id as `vesk log` shows it.
  const VeskRun by_id =
      desk.run({"restore", "--agent", "brisk", "--from", desk_version, "notes.md"});
  ASSERT_EQ(by_id.code, 0) << by_id.err;
  EXPECT_EQ(desk.notes(), "the desk's notes\n");
  EXPECT_EQ(desk.git({"log", "-1", "--format=%s"}), "restore notes.md from " + desk_version);

  // The file's versions, newest first, each with its machine.
  const VeskRun log = desk.run({"log", "--agent", "brisk", "notes.md"});
  ASSERT_EQ(log.code, 0) << log.err;
  std::vector<std::string> lines;
  // The output ends in a newline, which leaves an empty last piece; dropping empty pieces makes
  // the count below one per version.
  for (std::string_view line : split_text(log.out, '\n')) {
    if (!line.empty()) lines.emplace_back(line);
  }
  // Two updates and two restores make four. This must be fatal, because the loop below indexes the
  // expected list by the same position.
  ASSERT_EQ(lines.size(), 4u) << log.out;
  // The first text may stand anywhere in the line, the second must end it. The two restores ran on
  // the real clock, so their entries check the machine and subject but no time.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"  desk  ", "restore notes.md from " + desk_version},
      {"  laptop  ", "restore notes.md from " + laptop_version},
      {"2025-03-04T06:00:00Z (", "  desk  update notes.md"},
      {"2025-03-04T05:00:00Z (", "  laptop  update notes.md"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(expected[i].first), std::string::npos) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(expected[i].second)) << lines[i];
  }
  // The oldest line is also checked from its start: short id, two spaces, time, then an opening
  // parenthesis.
  EXPECT_EQ(lines[3].rfind(laptop_version + "  2025-03-04T05:00:00Z (", 0), 0u) << lines[3];
}

// Sets up two committed versions plus an uncommitted edit, runs restores that must be refused, and
// checks that neither the file nor HEAD moved. The same edit is then given up with --force.
TEST(RestoreCommand, NothingTheUserWroteIsOverwrittenAndEveryRefusalIsOneLine) {
  const Machine laptop("laptop");
  ASSERT_EQ(laptop.run({"worktree", "--agent", "brisk"}).code, 0);
  laptop.write_notes("one\n", "2025-03-04T05:00:00Z");
  const std::string first = laptop.git({"rev-parse", "--short", "HEAD"});
  laptop.write_notes("two\n", "2025-03-04T06:00:00Z");
  write_file(laptop.worktree() / "notes.md", "edited, not committed\n");
  // Outside the worktree, so a file appearing here would show that a restore had written through
  // the link.
  const fs::path elsewhere = laptop.user().home() / "elsewhere";
  fs::create_directories(elsewhere);
  // False where the link could not be made; the symlink case is then left out instead of failing.
  const bool links = make_symlink(elsewhere, laptop.worktree() / "linked");
  const std::string worktree = display_path_text(laptop.worktree());

  // The arguments follow "restore --agent brisk", which the loop adds, and err is the whole of
  // stderr.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The cases are an uncommitted edit, a path outside the worktree, a file that the chosen commit
  // lacks, an unknown commit, and a machine with no commit to the file.
  std::vector<Case> cases = {
      {{"--from", first, "notes.md"},
       "vesk: notes.md has uncommitted edits in the worktree of agent brisk that the restore "
       "would overwrite; commit them first (\"vesk commit --agent brisk notes.md\"), or restore "
       "with --force to replace them\n"},
      {{"--from", first, "../notes.md"},
       "vesk: \"../notes.md\" is outside the worktree of agent brisk (" + worktree +
           "); name the file relative to that directory\n"},
      {{"--from", first, "memory.md"},
       "vesk: \"memory.md\" is not in commit " + first +
           " (laptop, 2025-03-04T05:00:00Z); restore brings back a file's contents and deletes no "
           "file\n"},
      {{"--from", "notacommit", "notes.md"},
       "vesk: \"notacommit\" names no commit known to agent brisk (an abbreviated id must name "
       "one); \"vesk log --agent brisk notes.md\" lists its versions\n"},
      {{"--machine", "desk", "notes.md"},
       "vesk: no commit of agent brisk made on desk changed \"notes.md\"; \"vesk log --agent "
       "brisk notes.md\" lists its versions\n"},
  };
  if (links) {
    // This case passes --force to show that the flag gives up uncommitted edits but does not allow
    // writing through a link.
    cases.push_back({{"--from", first, "--force", "linked/notes.md"},
                     "vesk: \"linked/notes.md\" goes through the symbolic link \"linked\" in the "
                     "worktree of agent brisk; nothing is written through a link\n"});
  }
  const std::string tip = laptop.git({"rev-parse", "HEAD"});
  for (const Case& c : cases) {
    std::vector<std::string> args = {"restore", "--agent", "brisk"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const VeskRun run = laptop.run(args);
    // Exit status 1 marks a refused request, as opposed to 2 for a usage error.
    EXPECT_EQ(run.code, 1) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
  }
  // Checked once after the loop: the edit must have survived the whole series of refusals.
  EXPECT_EQ(laptop.notes(), "edited, not committed\n");
  EXPECT_EQ(laptop.git({"rev-parse", "HEAD"}), tip);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // Asked for, the edits go, and the command says so; -q keeps what it did off stdout.
  const VeskRun forced =
      laptop.run({"restore", "--agent", "brisk", "--from", first, "--force", "notes.md"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  // Compares the start of the output only up to "[a-brisk ", since the id of the new commit
  // follows.
  EXPECT_EQ(forced.out.rfind("restored notes.md from " + first +
                                 " (laptop, 2025-03-04T05:00:00Z), replacing its uncommitted "
                                 "edits\n[a-brisk ",
                             0),
            0u)
      << forced.out;
  EXPECT_EQ(laptop.notes(), "one\n");
  // The time equals that of the second commit, so --at includes a commit made at that very moment.
  // The forced restore ran on the real clock and is not the version picked, which is why the text
  // becomes "two".
  const VeskRun quiet =
      laptop.run({"-q", "restore", "--agent", "brisk", "--at", "2025-03-04T06:00:00Z", "notes.md"});
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(laptop.notes(), "two\n");
  // Empty status output means that the restored text was committed too, not just written to the
  // worktree.
  EXPECT_EQ(laptop.git({"status", "--porcelain", "--", "notes.md"}), "");
}

// Covers errors in the command line itself, which must exit with 2, print nothing on stdout and
// leave the file and HEAD alone, and then contrasts them with an unknown agent.
TEST(RestoreCommand, UsageErrorsExitTwoAndChangeNothing) {
  const Machine laptop("laptop");
  ASSERT_EQ(laptop.run({"worktree", "--agent", "brisk"}).code, 0);
  laptop.write_notes("one\n", "2025-03-04T05:00:00Z");
  const std::string hint = "\nhint: run 'vesk restore --help'\n";
  // Here args is the full command line with its subcommand, because the last case runs "log"
  // instead of "restore".
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The missing or doubled version options are caught by the count in restore(). "yesterday" fails
  // earlier, in the check attached to --at, while "2h" passes that check and so reaches the count
  // of three.
  const std::vector<Case> cases = {
      {{"restore", "--agent", "brisk", "notes.md"},
       "vesk: \"restore\" needs one of --from COMMIT, --at TIME, --machine NAME" + hint},
      {{"restore", "--agent", "brisk", "--from", "HEAD", "--machine", "laptop", "notes.md"},
       "vesk: \"restore\" takes only one of --from COMMIT, --at TIME, --machine NAME" + hint},
      {{"restore", "--agent", "brisk", "--from", "HEAD", "--at", "2h", "--machine", "x", "n.md"},
       "vesk: \"restore\" takes only one of --from COMMIT, --at TIME, --machine NAME" + hint},
      {{"restore", "--agent", "brisk", "--at", "yesterday", "notes.md"},
       "vesk: --at: \"yesterday\" is not a time: give one as 2025-03-04T05:06:07Z or a time ago "
       "such as 2h" +
           hint},
      {{"restore", "--agent", "brisk", "--from", "HEAD"}, "vesk: \"restore\" needs FILE" + hint},
      {{"restore", "--from", "HEAD", "notes.md"}, "vesk: \"restore\" needs --agent ID" + hint},
      {{"restore", "--agent", "bad id", "--from", "HEAD", "notes.md"},
       "vesk: --agent: invalid id: \"bad id\" (must match [A-Za-z0-9_-]+)" + hint},
      {{"restore", "--agent", "brisk", "--form", "HEAD", "notes.md"},
       "vesk: unknown option \"--form\"; did you mean \"--from\"?" + hint},
      {{"log", "--sync", "notes.md"},
       "vesk: log --sync takes no FILE; a file's versions are shown by \"log --agent ID FILE\"\n"
       "hint: run 'vesk log --help'\n"},
  };
  const std::string tip = laptop.git({"rev-parse", "HEAD"});
  for (const Case& c : cases) {
    const VeskRun run = laptop.run(c.args);
    EXPECT_EQ(run.code, 2) << c.err;
    EXPECT_EQ(run.out, "") << c.err;
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(laptop.git({"rev-parse", "HEAD"}), tip);
  EXPECT_EQ(laptop.notes(), "one\n");

  // An agent this machine lacks is a failure, as for every command but `worktree`.
  const VeskRun unknown = laptop.run({"restore", "--agent", "calm", "--from", "HEAD", "notes.md"});
  EXPECT_EQ(unknown.code, 1);
  // Only the start is compared, as the message goes on with the path of the data home.
  EXPECT_EQ(unknown.err.rfind("vesk: no agent \"calm\" in data home ", 0), 0u) << unknown.err;
  // A refused restore must not create a worktree for the agent it was asked about.
  EXPECT_FALSE(fs::exists(laptop.user().worktree("calm")));
}

// Makes three commits: notes.md added, memory.md added, notes.md deleted. The same history then
// serves the JSON log, the text log and the completion words.
TEST(RestoreCommand, AFilesVersionsAreListedAsJsonAndCompletedAfterRestore) {
  const Machine laptop("laptop");
  ASSERT_EQ(laptop.run({"worktree", "--agent", "brisk"}).code, 0);
  laptop.write_notes("one\n", "2025-03-04T05:00:00Z");
  write_file(laptop.worktree() / "memory.md", "memory\n");
  // notes.md is named here but has not changed since its last commit, so the commit holds
  // memory.md alone, as the JSON check of its changes expects.
  ASSERT_EQ(laptop.run({"commit", "--agent", "brisk", "memory.md", "notes.md"}).code, 0);
  fs::remove(laptop.worktree() / "notes.md");
  // The deletion gets a fixed time while the commit before it takes the real clock. It is still
  // expected first in the log, because it is the later commit in the history.
  ASSERT_EQ(
      laptop.run({"commit", "--agent", "brisk", "-m", "drop", "notes.md"}, "2025-03-04T07:00:00Z")
          .code,
      0);

  const VeskRun listed = laptop.run({"log", "--agent", "brisk", "--json", "notes.md", "memory.md"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  const auto json = nlohmann::ordered_json::parse(listed.out);
  EXPECT_EQ(json["version"], 1);
  EXPECT_EQ(json["agent"], "brisk");
  EXPECT_EQ(json["files"], nlohmann::ordered_json({"notes.md", "memory.md"}));
  // Naming two files lists commits that changed either of them, so the commit of memory.md counts
  // beside the two of notes.md.
  ASSERT_EQ(json["commits"].size(), 3u) << listed.out;
  const auto& drop = json["commits"][0];
  EXPECT_EQ(drop["subject"], "drop");
  EXPECT_EQ(drop["machine"], "laptop");
  EXPECT_EQ(drop["time"], "2025-03-04T07:00:00Z");
  EXPECT_EQ(drop["short_id"], laptop.git({"rev-parse", "--short", "HEAD"}));
  EXPECT_EQ(drop["trailers"]["Machine"], "laptop");
  EXPECT_EQ(drop["changes"],
            nlohmann::ordered_json::parse(R"([{"path":"notes.md","change":"deleted"}])"));
  EXPECT_EQ(json["commits"][1]["changes"],
            nlohmann::ordered_json::parse(R"([{"path":"memory.md","change":"added"}])"));

  // A deletion has no version to bring back, and the text says which file it took.
  const VeskRun text = laptop.run({"log", "--agent", "brisk", "-n", "1", "notes.md"});
  EXPECT_TRUE(text.out.ends_with("  laptop  drop\n    notes.md (deleted)\n")) << text.out;
  const VeskRun other_machine =
      laptop.run({"log", "--agent", "brisk", "--machine", "desk", "notes.md"});
  // No match is an empty list and a success for log, whereas restore with a machine that has no
  // version fails.
  EXPECT_EQ(other_machine.code, 0);
  EXPECT_EQ(other_machine.out, "");

  // Without FILE, `log --agent` stays the list of every payload commit.
  const VeskRun all = laptop.run({"log", "--agent", "brisk", "-n", "1"});
  EXPECT_EQ(all.out.rfind(laptop.git({"rev-parse", "--short", "HEAD"}) + "  ", 0), 0u) << all.out;
  // Without a file the entry shows the commit's trailers below the subject, where the listing for
  // a file shows the change to it.
  EXPECT_NE(all.out.find("  drop\n    Machine: laptop\n    Project: project\n"), std::string::npos)
      << all.out;

  const std::string words = laptop.run({"completion-words", "restore", "--agent", "brisk"}).out;
  // The newline on both sides makes this match a whole completion word and not part of a longer
  // one.
  EXPECT_NE(words.find("\nmemory.md\n"), std::string::npos) << words;
  EXPECT_NE(words.find("--from\n"), std::string::npos) << words;
  EXPECT_NE(laptop.run({"completion-words", "log", "--agent", "brisk"}).out.find("memory.md\n"),
            std::string::npos);
}

// Lets two machines change one file so that one version loses, then runs the restore command
// quoted by status exactly as printed. This ties the wording of status to arguments that restore
// accepts.
TEST(RestoreCommand, TheCommandStatusGivesTheMachineWhoseVersionLostBringsItBack) {
  const Machine desk("desk");
  const Machine laptop("laptop");
  const std::string remote = path_text_lossy(desk.user().remote());
  ASSERT_EQ(desk.run({"sync", "enable", "--remote", remote}).code, 0);
  ASSERT_EQ(laptop.run({"sync", "enable", "--remote", remote}).code, 0);
  ASSERT_EQ(desk.run({"worktree", "--agent", "brisk"}).code, 0);
  // Gives the file a committed starting version before the two machines change it.
  write_file(desk.worktree() / "memory.xml", "<m>0</m>\n");
  ASSERT_EQ(desk.run({"commit", "--agent", "brisk", "memory.xml"}).code, 0);
  ASSERT_EQ(laptop.run({"worktree", "--agent", "brisk"}).code, 0);

  // Both change the structured file; the laptop commits second, and its version is kept.
  write_file(desk.worktree() / "memory.xml", "<m>desk</m>\n");
  ASSERT_EQ(desk.run({"commit", "--agent", "brisk", "memory.xml"}).code, 0);
  write_file(laptop.worktree() / "memory.xml", "<m>laptop</m>\n");
  ASSERT_EQ(laptop.run({"commit", "--agent", "brisk", "memory.xml"}).code, 0);
  ASSERT_EQ(desk.run({"sync", "now"}).code, 0);
  // The whole file must be the laptop's, with no mix of both texts; status has a losing desk
  // version to report only in that situation.
  ASSERT_EQ(read_file(desk.worktree() / "memory.xml"), "<m>laptop</m>\n");

  const std::string status = desk.run({"status"}).out;
  const std::size_t start = status.find("(\"vesk restore ");
  const std::size_t end = status.find("\" brings it back)");
  // Both positions must be found before they are used in the substring arithmetic below.
  ASSERT_NE(start, std::string::npos) << status;
  ASSERT_NE(end, std::string::npos) << status;
  // The opening parenthesis, the quote and "vesk " are seven characters, so the text starts at
  // "restore" and stops before the closing quote. run() takes arguments without the program name.
  const std::string command = status.substr(start + 7, end - start - 7);  // after "vesk "
  std::vector<std::string> args;
  // Splitting at spaces does no shell quoting, so it works as long as no argument in the suggested
  // command contains a space.
  for (std::string_view word : split_text(command, ' ')) {
    args.emplace_back(word);
  }
  const VeskRun restored = desk.run(args);
  ASSERT_EQ(restored.code, 0) << restored.err;
  EXPECT_EQ(read_file(desk.worktree() / "memory.xml"), "<m>desk</m>\n");
  // The restore on the desk is also pushed, which is what lets the laptop receive it in the next
  // step.
  EXPECT_NE(restored.out.find("\nsync: nothing to pull, pushed\n"), std::string::npos)
      << restored.out;

  // The other machine gets it with its next pull, and its own version is still a version.
  ASSERT_EQ(laptop.run({"sync", "now"}).code, 0);
  EXPECT_EQ(read_file(laptop.worktree() / "memory.xml"), "<m>desk</m>\n");
  const VeskRun log = laptop.run({"log", "--agent", "brisk", "memory.xml"});
  // The laptop's text is gone from the worktree but its commit is still listed, so it could be
  // restored in the same way.
  EXPECT_NE(log.out.find("  laptop  update memory.xml\n"), std::string::npos) << log.out;
}

}  // namespace
}  // namespace vesk::test
