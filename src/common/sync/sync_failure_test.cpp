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
  EXPECT_EQ(failure_words(listed.error()),
            "fatal: '" + missing + "' does not appear to be a git repository")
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
       "! [remote rejected] a-x -> a-x (hook declined)", "push rejected"},
      {"nonzero: fatal: '/x' does not appear to be a git repository\nfatal: Could not read",
       "fatal: '/x' does not appear to be a git repository",
       "fatal: '/x' does not appear to be a git repository"},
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

}  // namespace
}  // namespace vesk
