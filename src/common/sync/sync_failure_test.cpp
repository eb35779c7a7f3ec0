// Tests of the sync failure: its kinds' texts, reasons read back, and git's telling line,
// also of real git failures.
#include "common/sync/sync_failure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "support/sync_repos.h"
#include "vesk/path_text.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using Kind = SyncFailureKind;
constexpr std::chrono::seconds GIT_LIMIT{30};

TEST(SyncFailure, EachKindHasOneStoredTextAndItsWords) {
  struct Case {
    SyncFailure failure;
    std::string stored;
    std::string kind_word;
    std::string words;
    std::string summary_words;
    std::string log_detail;
  };
  const std::string io_message = std::make_error_code(std::errc::io_error).message();
  const std::vector<Case> cases = {
      {{Kind::SpawnFailed, ""},
       "spawn-failed",
       "spawn-failed",
       "git could not be started",
       "git could not be started",
       "git could not be started"},
      {{Kind::Timeout, ""},
       "timeout",
       "timeout",
       "git took too long and was stopped",
       "git timed out",
       "git ran past its time limit"},
      {{Kind::RemoteMissing, ""},
       "remote-404",
       "remote-404",
       "the remote repository was not found",
       "the remote repository was not found",
       ""},
      {{Kind::NonZero, "fatal: could not read from remote repository."},
       "nonzero: fatal: could not read from remote repository.",
       "nonzero",
       "fatal: could not read from remote repository.",
       "fatal: could not read from remote repository.",
       "fatal: could not read from remote repository."},
      {{Kind::NonZero, ""},
       "nonzero: ",
       "nonzero",
       "git failed without saying why",
       "git failed",
       ""},
      {{Kind::Io, io_message}, "io: " + io_message, "io", io_message, io_message, io_message},
      {{Kind::LocalChanges, "notes.md, plan.md"},
       "local-changes: notes.md, plan.md",
       "local-changes",
       "incoming changes touch uncommitted edits to notes.md, plan.md",
       "incoming changes touch uncommitted edits to notes.md, plan.md",
       "notes.md, plan.md"},
      {{Kind::Unknown, "no-remote"},
       "no-remote",
       "no-remote",
       "no-remote",
       "no-remote",
       "no-remote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(stored_reason(c.failure), c.stored);
    EXPECT_EQ(parse_failure_reason(c.stored), c.failure);
    EXPECT_EQ(failure_kind_word(c.failure), c.kind_word);
    EXPECT_EQ(failure_words(c.failure), c.words);
    EXPECT_EQ(failure_summary_words(c.failure), c.summary_words);
    EXPECT_EQ(log_detail(c.failure), c.log_detail);
  }
}

TEST(SyncFailure, GitErrorsBecomeTheirKinds) {
  const std::pair<GitError, SyncFailure> cases[] = {
      {GitError::spawn_failed(), {Kind::SpawnFailed, ""}},
      {GitError::timeout(), {Kind::Timeout, ""}},
      {GitError::non_zero("error: denied\n"), {Kind::NonZero, "error: denied\n"}},
      {GitError::non_zero("remote: Repository not found.\nfatal: x\n"),
       {Kind::RemoteMissing, "remote: Repository not found.\nfatal: x\n"}},
      {GitError::wait_failed(std::make_error_code(std::errc::io_error)),
       {Kind::Io, std::make_error_code(std::errc::io_error).message()}},
  };
  for (const auto& [error, failure] : cases)
    EXPECT_EQ(sync_failure(error), failure) << error.debug();

  // A missing remote keeps no text in settings.json; git's line is logged and shown.
  const SyncFailure missing =
      sync_failure(GitError::non_zero("remote: Repository not found.\nfatal: x\n"));
  EXPECT_EQ(stored_reason(missing), "remote-404");
  EXPECT_EQ(log_detail(missing), "fatal: x");
  EXPECT_EQ(failure_words(missing), "fatal: x");
  EXPECT_EQ(local_changes_failure({"notes.md", "plan.md"}),
            (SyncFailure{Kind::LocalChanges, "notes.md, plan.md"}));
}

TEST(SyncFailure, GitsTellingLineIsTheErrorItMarksElseTheFirstLineThatIsNotAdvice) {
  const std::pair<const char*, const char*> cases[] = {
      {"remote: Repository not found.\nfatal: repository 'https://example.com/r.git/' not found\n",
       "fatal: repository 'https://example.com/r.git/' not found"},
      {"To /srv/remote.git\n ! [rejected]        a-brisk -> a-brisk (fetch first)\n"
       "error: failed to push some refs to '/srv/remote.git'\nhint: Updates were rejected\n",
       "! [rejected]        a-brisk -> a-brisk (fetch first)"},
      {"hint: Waiting for your editor\nhint: to close the file\nerror: could not apply 1a2b3c4\n"
       "hint: Resolve all conflicts manually\n",
       "error: could not apply 1a2b3c4"},
      {"error: src refspec a-brisk does not match any\nfatal: the remote end hung up\n",
       "error: src refspec a-brisk does not match any"},
      {"warning: redirecting to https://example.com/r.git/\nfatal: couldn't find remote ref a-x\n",
       "fatal: couldn't find remote ref a-x"},
      {"Auto-merging notes.md\nerror: could not apply 1a2b3c4... mine\n",
       "error: could not apply 1a2b3c4... mine"},
      {"fatal: couldn't find remote ref a-brisk\n", "fatal: couldn't find remote ref a-brisk"},
      {"\n\n  something odd happened  \nsecond\n", "something odd happened"},
      {"To /r\nhint: only advice\n", "To /r"},
      {"To /r\nEverything up-to-date\n", "Everything up-to-date"},
      {"hint: only advice\n", "hint: only advice"},
      {"fatal: unable to access 'https://user:TOKEN@example.com/r.git/': 403\r\n",
       "fatal: unable to access 'https://***@example.com/r.git/': 403"},
      {"Cloning\r\nfatal: bad\r\n", "fatal: bad"},
      {"fatal: bad \x1b]0;title\x07 byte \xff\n", "fatal: bad  ]0;title  byte \xEF\xBF\xBD"},
      {"", ""},
      {" \n\t\n", ""},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(git_error_line(text), line) << text;
}

TEST(SyncFailure, RealGitFailuresReadAsTheLineThatSaysWhy) {
  const test::ScopedGitIsolation isolation;
  const test::RepoDir dir;
  const std::string remote = path_text_lossy(test::make_root_repo(dir / "remote.git"));
  const fs::path first = test::make_agent_worktree(dir / "one", remote, "one", "a-x");
  const fs::path second = test::make_agent_worktree(dir / "two", remote, "two", "a-x");
  test::commit_file(first, "notes.md", "one\n", "one");
  test::commit_file(second, "notes.md", "two\n", "two");
  ASSERT_TRUE(
      run_git({"-C", path_text_lossy(first), "push", remote, "a-x"}, std::nullopt, GIT_LIMIT).ok());
  const auto late =
      run_git({"-C", path_text_lossy(second), "push", remote, "a-x"}, std::nullopt, GIT_LIMIT);
  ASSERT_FALSE(late.ok());
  const SyncFailure rejected = sync_failure(late.error());
  EXPECT_EQ(rejected.kind, Kind::NonZero);
  EXPECT_TRUE(is_rejected_push(rejected));
  EXPECT_TRUE(failure_words(rejected).starts_with("! [rejected] a-x -> a-x ("))
      << late.error().stderr_text;
  EXPECT_EQ(failure_summary_words(parse_failure_reason(stored_reason(rejected))), "push rejected");

  const std::string missing = path_text_lossy(dir / "missing.git");
  const auto listed = run_git({"ls-remote", "--", missing}, std::nullopt, GIT_LIMIT);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(sync_failure(listed.error()).kind, Kind::NoAccess);
  EXPECT_EQ(failure_words(listed.error()),
            "not found or no access: fatal: '" + missing +
                "' does not appear to be a git repository (check the URL, and that this login "
                "may read and push the repository)")
      << listed.error().stderr_text;
}

TEST(SyncFailure, StoredReasonsReadInWordsWithoutTheirKindWord) {
  struct Case {
    std::string reason;
    std::string words;
    std::string summary_words;
  };
  const std::vector<Case> cases = {
      {"nonzero: To /r.git\n ! [rejected]        a-b -> a-b (fetch first)\nerror: failed",
       "! [rejected] a-b -> a-b (fetch first)", "push rejected"},
      {"nonzero: To /srv/r.git\n ! [remote rejected] a-x -> a-x (hook declined)",
       "refused by the remote: ! [remote rejected] a-x -> a-x (hook declined)", "push rejected"},
      {"nonzero: fatal: '/x' does not appear to be a git repository\nfatal: Could not read",
       "not found or no access: fatal: '/x' does not appear to be a git repository (check the "
       "URL, and that this login may read and push the repository)",
       "remote not found or no access"},
      {"nonzero: error: could not apply 1a2b3c4... mine\nhint: x",
       "error: could not apply 1a2b3c4... mine", "error: could not apply 1a2b3c4... mine"},
      {"nonzero: rejected", "rejected", "rejected"},
      {"nonzero: ", "git failed without saying why", "git failed"},
      {"remote-404", "the remote repository was not found", "the remote repository was not found"},
      {"timeout", "git took too long and was stopped", "git timed out"},
      {"spawn-failed", "git could not be started", "git could not be started"},
      {"io: Broken pipe", "Broken pipe", "Broken pipe"},
      {"local-changes: notes.md", "incoming changes touch uncommitted edits to notes.md",
       "incoming changes touch uncommitted edits to notes.md"},
  };
  for (const Case& c : cases) {
    const SyncFailure failure = parse_failure_reason(c.reason);
    EXPECT_EQ(failure_words(failure), c.words) << c.reason;
    EXPECT_EQ(failure_summary_words(failure), c.summary_words) << c.reason;
  }
}

TEST(SyncFailure, APushIsRejectedWhenGitsLineIsARefTheRemoteRefused) {
  const std::pair<SyncFailure, bool> cases[] = {
      {sync_failure(GitError::non_zero("To /r.git\n ! [rejected]        a-b -> a-b (fetch first)\n"
                                       "error: failed to push some refs to '/r.git'\n")),
       true},
      {sync_failure(GitError::non_zero(
           "To /r.git\n ! [remote rejected] a-b -> a-b (pre-receive hook declined)\n")),
       true},
      {parse_failure_reason("nonzero: ! [rejected] a-b -> a-b (non-fast-forward)"), true},
      {sync_failure(GitError::non_zero("fatal: the remote end hung up unexpectedly\n")), false},
      {sync_failure(GitError::non_zero("hint: see [rejected] above\nfatal: bad\n")), false},
      {local_changes_failure({"[rejected]"}), false},
      {sync_failure(GitError::timeout()), false},
  };
  for (const auto& [failure, rejected] : cases) {
    EXPECT_EQ(is_rejected_push(failure), rejected) << failure.detail;
  }
}

TEST(SyncFailure, AReasonOfAnUnknownKindIsKeptWholeAndNamedByItsFirstWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"remote-missing", "remote-missing"},
      {"no-remote: origin is gone\nsecond line", "no-remote"},
      {"timeout-ish", "timeout-ish"},
  };
  for (const auto& [reason, kind_word] : cases) {
    const SyncFailure failure = parse_failure_reason(reason);
    EXPECT_EQ(failure.kind, Kind::Unknown) << reason;
    EXPECT_EQ(stored_reason(failure), reason);
    EXPECT_EQ(failure_kind_word(failure), kind_word);
  }
  EXPECT_EQ(failure_words(parse_failure_reason("no-remote: origin is gone\nsecond line")),
            "no-remote: origin is gone");
  // A known word with a detail it never stores still reads as its kind.
  EXPECT_EQ(parse_failure_reason("timeout: after 30 s"), (SyncFailure{Kind::Timeout, ""}));
}

TEST(SyncFailure, FailedGitRunsReadAsGitsLineOrTheKindsWords) {
  const std::pair<GitError, const char*> cases[] = {
      {GitError::non_zero("hint: x\nerror: could not apply 1a2b... mine\n"),
       "error: could not apply 1a2b... mine"},
      {GitError::non_zero("To /r\nhint: only advice\n"), "To /r"},
      {GitError::non_zero("  \n"), "git failed without saying why"},
      {GitError::non_zero("fatal:\tbad    things\n"), "fatal: bad things"},
      {GitError::timeout(), "git took too long and was stopped"},
      {GitError::spawn_failed(), "git could not be started"},
  };
  for (const auto& [error, words] : cases) EXPECT_EQ(failure_words(error), words) << error.debug();
}

TEST(SyncFailure, IsRemoteMissingLooksForThreeCaseSensitiveTexts) {
  const std::pair<std::string, bool> cases[] = {
      {"remote: Repository not found.\nfatal: repository 'x' not found\n", true},
      {"ERROR: Repository not found.", true},
      {"remote: Repository is disabled", true},
      {"fatal: unable to access 'https://h/r/': The requested URL returned error: 404", true},
      {"error: 404", true},
      {"404 Not Found", true},
      {"HTTP/404.", true},
      // 404 inside an object id, a number, a port, a path or an agent id is not a status.
      {"error: object 91404aa7 is missing", false},
      {"took 14042 ms", false},
      {"fatal: unable to access 'https://h:4040/r/': Connection refused", false},
      {"! [rejected] a-agent404 -> a-agent404 (fetch first)", false},
      {"To /tmp/p404q/remote.git", false},
      {"fatal: repository not found", false},
      {"remote: repository not found", false},
      {"40 4", false},
      {"", false},
      {"! [rejected] a-brisk -> a-brisk (fetch first)", false},
      // git's own words for a smart-HTTP 404.
      {"fatal: repository 'http://127.0.0.1:8080/git/gone.git/' not found", true},
      // A 404 in a quoted URL or path, a ref, an agent id or a hook's output is no status.
      {"fatal: could not read Username for 'http://h/team-404.git': terminal prompts disabled",
       false},
      {"fatal: Authentication failed for 'https://h/team-404.git/'", false},
      {"remote: agent 404 refused\nTo http://h/x.git\n ! [remote rejected] a-404 -> a-404 "
       "(pre-receive hook declined)\nerror: failed to push some refs to 'http://h/x.git'",
       false},
      {"fatal: couldn't find remote ref a-404", false},
      {"fatal: '/srv/404/r.git' does not appear to be a git repository", false},
      {"ssh: connect to host 404.example port 22: Connection refused", false},
  };
  for (const auto& [text, missing] : cases) {
    EXPECT_EQ(is_remote_missing(text), missing) << text;
  }
}

TEST(SyncFailure, StoredReasonsOfGitErrorsHaveFixedTexts) {
  const std::pair<GitError, std::string> cases[] = {
      {GitError::spawn_failed(), "spawn-failed"},
      {GitError::timeout(), "timeout"},
      {GitError::non_zero("  error: failed to push\n\n"), "nonzero: error: failed to push"},
      {GitError::non_zero("\xC2\xA0"
                          "fatal: x\xE2\x80\x83\n"),
       "nonzero: fatal: x"},
      {GitError::non_zero("line one\nline two\n"), "nonzero: line one\nline two"},
      {GitError::non_zero(""), "nonzero: "},
      {GitError::non_zero(" \n\t"), "nonzero: "},
      {GitError::non_zero("remote: Repository not found.\n"), "remote-404"},
      {GitError::non_zero("fatal: repository not found\n"), "nonzero: fatal: repository not found"},
      {GitError::wait_failed(std::make_error_code(std::errc::io_error)),
       "io: " + std::make_error_code(std::errc::io_error).message()},
  };
  for (const auto& [error, reason] : cases) {
    EXPECT_EQ(stored_reason(sync_failure(error)), reason) << error.stderr_text;
  }
}

// The words a kind's message begins with: those of its text-less form.
std::string texts_words_of(Kind kind) {
  const std::string words = failure_words(SyncFailure{kind, ""});
  return words.substr(0, words.find(" ("));
}

// What a fetch says when a killed git left the lock of the remote-tracking branch.
const char LOCKED_TRACKING_REF[] =
    "From ../r\n * branch            a-x        -> FETCH_HEAD\nerror: cannot lock ref "
    "'refs/remotes/origin/a-x': Unable to create '/h/seed/refs/remotes/origin/a-x.lock': File "
    "exists.\n\nAnother git process seems to be running in this repository, e.g.\nan editor "
    "opened by 'git commit'. Please make sure all processes\nare terminated then try again. If "
    "it still fails, a git process\nmay have crashed in this repository earlier:\nremove the "
    "file manually to continue.\n ! 5ad1fed..8e40148  a-x        -> origin/a-x  (unable to "
    "update local ref)\n";

TEST(SyncFailure, GitsOwnLinesGiveEachCauseItsKindWordsAndTellingLine) {
  struct Case {
    std::string text;
    Kind kind;
    std::string line;  // git_error_line
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"fatal: could not read Username for 'http://127.0.0.1:80': terminal prompts disabled\n",
       Kind::AuthFailed,
       "fatal: could not read Username for 'http://127.0.0.1:80': terminal prompts disabled",
       "authentication failed"},
      {"root@127.0.0.1: Permission denied (publickey).\r\nfatal: Could not read from remote "
       "repository.\n\nPlease make sure you have the correct access rights\nand the repository "
       "exists.\n",
       Kind::AuthFailed, "root@127.0.0.1: Permission denied (publickey).", "authentication failed"},
      {"Host key verification failed.\r\nfatal: Could not read from remote repository.\n",
       Kind::HostKey, "Host key verification failed.", "host key unknown or changed"},
      {"fatal: unable to access 'http://h/x/': The requested URL returned error: 403\n",
       Kind::NoAccess,
       "fatal: unable to access 'http://h/x/': The requested URL returned error: 403",
       "remote not found or no access"},
      {"fatal: unable to access 'http://h/x/': The requested URL returned error: 429\n",
       Kind::RateLimited,
       "fatal: unable to access 'http://h/x/': The requested URL returned error: 429",
       "rate limited by the remote"},
      {"fatal: unable to access 'http://h/x/': The requested URL returned error: 500\n",
       Kind::ServerError,
       "fatal: unable to access 'http://h/x/': The requested URL returned error: 500",
       "the remote's server failed"},
      {"ssh: connect to host 127.0.0.1 port 9: Connection refused\r\nfatal: Could not read from "
       "remote repository.\n",
       Kind::Unreachable, "ssh: connect to host 127.0.0.1 port 9: Connection refused",
       "the remote is unreachable or not answering"},
      {"fatal: unable to access 'http://h/x/': Operation too slow. Less than 1 bytes/sec "
       "transferred the last 10 seconds\n",
       Kind::Unreachable,
       "fatal: unable to access 'http://h/x/': Operation too slow. Less than 1 bytes/sec "
       "transferred the last 10 seconds",
       "the remote is unreachable or not answering"},
      {"remote: pushes are frozen\nTo http://h/x.git\n ! [remote rejected] a-x -> a-x "
       "(pre-receive hook declined)\nerror: failed to push some refs to 'http://h/x.git'\n",
       Kind::Refused, "remote: pushes are frozen", "push rejected"},
      {"error: unable to write file notes.md: No space left on device\nfatal: cannot store\n",
       Kind::DiskFull, "error: unable to write file notes.md: No space left on device",
       "disk or quota full"},
      // What a hook prints is the remote's, not git's: it names no cause.
      {"remote: Permission denied, please try again\nerror: failed\n", Kind::NonZero,
       "error: failed", "error: failed"},
      {"fatal: the remote end hung up unexpectedly\n", Kind::Unreachable,
       "fatal: the remote end hung up unexpectedly", "the remote is unreachable or not answering"},
      // A lock a killed git left in this machine's repository, not the remote's refusal.
      {LOCKED_TRACKING_REF, Kind::GitLock,
       "error: cannot lock ref 'refs/remotes/origin/a-x': Unable to create "
       "'/h/seed/refs/remotes/origin/a-x.lock': File exists.",
       "git lock file in the way"},
      {"fatal: Unable to create '/h/seed/worktrees/x/index.lock': File exists.\n\nAnother git "
       "process seems to be running in this repository, e.g.\nan editor opened by 'git "
       "commit'.\n",
       Kind::GitLock, "fatal: Unable to create '/h/seed/worktrees/x/index.lock': File exists.",
       "git lock file in the way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SyncFailure failure = sync_failure(GitError::non_zero(c.text));
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(git_error_line(c.text), c.line);
    EXPECT_EQ(log_detail(failure), c.line);
    EXPECT_EQ(failure_summary_words(failure), c.summary);
    // Stored as any nonzero failure is, and read back as the same kind.
    EXPECT_TRUE(stored_reason(failure).starts_with("nonzero: "));
    EXPECT_EQ(parse_failure_reason(stored_reason(failure)).kind, c.kind);
    if (c.kind != Kind::NonZero && c.kind != Kind::Refused) {
      EXPECT_TRUE(failure_words(failure).starts_with(texts_words_of(c.kind) + ": "));
      EXPECT_NE(failure_words(failure).find(c.line), std::string::npos);
      EXPECT_TRUE(failure_words(failure).ends_with("(" + failure_hint(failure) + ")"));
      EXPECT_FALSE(failure_hint(failure).empty());
    }
  }
  EXPECT_TRUE(found_no_answer(sync_failure(GitError::timeout())));
  EXPECT_TRUE(found_no_answer(sync_failure(GitError::non_zero("fatal: Connection refused"))));
  EXPECT_FALSE(
      found_no_answer(sync_failure(GitError::non_zero("fatal: repository 'x' not found"))));
}

TEST(SyncFailure, EndlessRemoteOutputIsKeptToItsTellingLinesAndAFewKilobytes) {
  std::string text = "To http://h/x.git\n";
  for (int i = 0; i < 100000; ++i) text += "remote: hook line " + std::to_string(i) + "\n";
  text += std::string(20000, 'y') + "\n";
  text += " ! [remote rejected] a-x -> a-x (pre-receive hook declined)\n";
  text += "error: failed to push some refs to 'http://h/x.git'\n";
  const SyncFailure failure = sync_failure(GitError::non_zero(text));
  EXPECT_LE(failure.detail.size(), MAX_KEPT_GIT_TEXT + 8);
  EXPECT_NE(failure.detail.find("! [remote rejected] a-x -> a-x"), std::string::npos);
  EXPECT_NE(failure.detail.find("error: failed to push some refs"), std::string::npos);
  EXPECT_NE(failure.detail.find("remote: hook line 0\n"), std::string::npos);
  EXPECT_TRUE(failure.detail.ends_with("\xE2\x80\xA6\n"))
      << failure.detail.substr(failure.detail.size() - 20);
  EXPECT_EQ(failure.kind, Kind::Refused);
  EXPECT_LE(stored_reason(failure).size(), MAX_KEPT_GIT_TEXT + 16);
  EXPECT_LE(failure_words(failure).size(), MAX_KEPT_LINE + 64);
  // One endless line is cut too.
  const std::string line = git_error_line("fatal: " + std::string(100000, 'z'));
  EXPECT_EQ(line.size(), MAX_KEPT_LINE);
  EXPECT_TRUE(line.ends_with("\xE2\x80\xA6"));
  // Short texts stay as they are.
  EXPECT_EQ(bounded_git_text("fatal: x\nsecond\n"), "fatal: x\nsecond\n");
}

}  // namespace
}  // namespace vesk
