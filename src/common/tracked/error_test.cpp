// Tests for TrackedError's texts and the conversion from a failed git run.
#include "vesk/tracked/error.h"

#include <gtest/gtest.h>

#include <string>

#include "common/tracked/git_unavailable_flag.h"
#include "support/test_support.h"

namespace vesk {
namespace {

// Pins the exact wording of TrackedError's texts, the escaping done by quoted_form, and how each
// kind of git failure converts. Most tests compare a freshly built error with a literal, and need
// no set-up. The last one depends on the process-wide warning flag, so it resets the flag first
// and then compares the captured stderr with the constant below, a separate copy of the library's
// text that has to change along with it.
constexpr std::string_view GIT_UNAVAILABLE_WARNING =
    "WARNING: git unavailable \u2014 tracked-dir not versioned (commune/signoff still "
    "functional)\n";

TEST(TrackedError, DisplayTextsAreExactForEveryVariant) {
  // The wording of a system error differs between platforms, so the expected text is built from
  // the same code's message().
  const std::error_code denied = std::make_error_code(std::errc::permission_denied);
  const struct {
    TrackedError error;
    std::string expected;
  } cases[] = {
      {TrackedError::git_unavailable(), "git unavailable \u2014 tracked-dir not versioned"},
      {TrackedError::git_failed("fatal: boom\n"), "git failed: fatal: boom\n"},
      {TrackedError::io(denied), "io error: " + denied.message()},
      {TrackedError::invalid_id("bad id"), "invalid id: \"bad id\" (must match [A-Za-z0-9_-]+)"},
      {TrackedError::worktree_failed("fatal: no\n"), "worktree add failed: fatal: no\n"},
      {TrackedError::invalid_trigger("reboot"),
       "invalid trigger: \"reboot\" (must be one of boot|pulse|commune|signoff)"},
      {TrackedError::case_twin("Brisk", "brisk"),
       "\"Brisk\" cannot have a worktree beside \"brisk\": this data home's file system does "
       "not tell case apart, so both would be one directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.expected);
}

TEST(TrackedError, GitUnavailableUsesTheEmDashBytes) {
  EXPECT_EQ(TrackedError::git_unavailable().display(),
            "git unavailable \xE2\x80\x94 tracked-dir not versioned");
}

TEST(TrackedError, InvalidIdShowsADoubleQuoteEscaped) {
  EXPECT_EQ(TrackedError::invalid_id("a\"b").display(),
            "invalid id: \"a\\\"b\" (must match [A-Za-z0-9_-]+)");
}

TEST(TrackedError, QuotedFormEscapesBackslashQuotesAndControls) {
  const struct {
    // A std::string, not a char pointer, so that the NUL case keeps all five of its bytes; without
    // the explicit length it would end after "nul".
    std::string text;
    std::string expected;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\\b", "\"a\\\\b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("nul\0!", 5), "\"nul\\0!\""},
      {"esc\x1b[", "\"esc\\u{1b}[\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"c1\xC2\x85", "\"c1\\u{85}\""},                               // U+0085, a C1 control
      {"caf\xC3\xA9 \xE2\x80\x94", "\"caf\xC3\xA9 \xE2\x80\x94\""},  // printable non-ASCII
      {"'single'", "\"'single'\""},
  };
  // The expected text is streamed as well, to show which row failed.
  for (const auto& c : cases) EXPECT_EQ(quoted_form(c.text), c.expected) << c.expected;
}

TEST(TrackedError, QuotedFormShowsBytesThatAreNotUtf8AsReplacement) {
  // The byte FF never occurs in valid UTF-8; EF BF BD is the encoding of U+FFFD.
  EXPECT_EQ(quoted_form("a\xFF"), "\"a\xEF\xBF\xBD\"");
}

TEST(TrackedError, DebugNamesTheVariantAndItsPayload) {
  const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_EQ(TrackedError::git_unavailable().debug(), "GitUnavailable");
  EXPECT_EQ(TrackedError::git_failed("x\n").debug(), "GitFailed(\"x\\n\")");
  // The system message stands in the parentheses without quotes, unlike the text payloads.
  EXPECT_EQ(TrackedError::io(missing).debug(), "Io(" + missing.message() + ")");
  EXPECT_EQ(TrackedError::invalid_id("a b").debug(), "InvalidId(\"a b\")");
  EXPECT_EQ(TrackedError::worktree_failed("w").debug(), "WorktreeFailed(\"w\")");
  EXPECT_EQ(TrackedError::invalid_trigger("t").debug(), "InvalidTrigger(\"t\")");
  EXPECT_EQ(TrackedError::case_twin("Brisk", "brisk").debug(), "CaseTwin(\"Brisk\", \"brisk\")");
}

// Covers the failures that leave the warning flag alone; a failed spawn sets it and is converted
// in the test below.
TEST(TrackedError, GitErrorsConvertByKind) {
  const auto timeout = tracked_error_from_git(GitError::timeout());
  EXPECT_EQ(timeout.kind(), TrackedError::Kind::GitFailed);
  EXPECT_EQ(timeout.text(), "git timed out");

  const auto non_zero = tracked_error_from_git(GitError::non_zero("  fatal: x\n"));
  EXPECT_EQ(non_zero.kind(), TrackedError::Kind::GitFailed);
  EXPECT_EQ(non_zero.text(), "  fatal: x\n");  // untrimmed

  const std::error_code broken = std::make_error_code(std::errc::broken_pipe);
  const auto wait = tracked_error_from_git(GitError::wait_failed(broken));
  EXPECT_EQ(wait.kind(), TrackedError::Kind::Io);
  // Equality of error codes covers both value and category, so the code has to arrive unchanged.
  EXPECT_EQ(wait.io_error(), broken);
}

TEST(TrackedError, MissingGitWarnsOnceHoweverOftenItIsConverted) {
  // An earlier conversion in the same process may have set the flag already, and then nothing
  // would be printed here.
  git_unavailable_warned = false;
  test::CapturedStderr captured;
  for (int i = 0; i < 3; ++i) {
    // The result is the same on all three rounds; only the printing stops after the first.
    EXPECT_EQ(tracked_error_from_git(GitError::spawn_failed()).kind(),
              TrackedError::Kind::GitUnavailable);
  }
  const std::string printed = captured.finish();
  // Compares everything captured, so a second copy of the warning would fail here.
  EXPECT_EQ(printed, GIT_UNAVAILABLE_WARNING);
  // Counts bytes: 88 characters including the newline, with the dash taking three bytes instead of
  // one, make 90.
  EXPECT_EQ(printed.size(), 90u);
  EXPECT_TRUE(git_unavailable_warned.load());
}

}  // namespace
}  // namespace vesk
