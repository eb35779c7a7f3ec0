// Why a pull or push failed, as one value: its kind and the text that came with it. Every
// form the failure takes (the reason kept in settings.json, the sync log's outcome and
// detail, the words a command prints, the kind in JSON) is made here, from one table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/git.h"

namespace vesk {

enum class SyncFailureKind {
  SpawnFailed,    // git could not be started
  Timeout,        // git ran past its time limit and was stopped
  RemoteMissing,  // the remote repository does not exist (see is_remote_missing)
  NonZero,        // git exited with an error none of the kinds below explains
  // git exited with an error whose text says why (remote_cause); stored as NonZero is.
  AuthFailed,    // the remote refused the credentials or the key
  NoAccess,      // not found, or this login may not see it
  HostKey,       // ssh: the server's host key is unknown or has changed
  RateLimited,   // the remote asks to come back later (HTTP 429)
  ServerError,   // the remote's server failed (HTTP 5xx)
  Unreachable,   // no connection, or no answer
  Refused,       // the remote's rules refused the push ("remote:" lines, a declining hook)
  DiskFull,      // no space left, or a quota reached
  GitLock,       // a lock file of git's in this machine's repository is in the way
  Io,            // waiting for git failed
  LocalChanges,  // a pull held back by uncommitted edits
  Unknown,       // a stored reason of a kind this version does not know
};

struct SyncFailure {
  SyncFailureKind kind = SyncFailureKind::Unknown;
  // NonZero and the kinds git's text explains, RemoteMissing: git's standard error, bounded
  // (bounded_git_text; empty for a RemoteMissing read back from settings.json, which keeps
  // no text); Io: the system's message; LocalChanges: the files, ", "-separated; Unknown: the
  // whole stored reason. Empty for the others.
  std::string detail;

  bool operator==(const SyncFailure&) const = default;
};

// A failed git run as a sync failure: a NonZero whose text passes is_remote_missing is
// RemoteMissing, one whose text remote_cause explains is of that kind; the text is bounded.
SyncFailure sync_failure(const GitError& error);

// What git's own error lines (not the "remote:" lines of a server's hook, not ref lines,
// not quoted URLs or paths) say went wrong: one of the kinds from AuthFailed to DiskFull,
// or NonZero when they do not say. A "! [remote rejected]" ref or a declining hook is
// Refused whatever the remote printed.
SyncFailureKind remote_cause(std::string_view stderr_text);

// True when the failure means the remote gave no answer at all: Unreachable, or a step
// stopped at its time limit. A push right after such a fetch is not tried.
bool found_no_answer(const SyncFailure& failure);

// git's text as it is kept: every line that says why (marked by git as an error, or a cause
// remote_cause knows), then as many of the others, in their order, as fit into
// MAX_KEPT_GIT_TEXT bytes; each line at most MAX_KEPT_LINE bytes. What was left out is
// marked with "…". A remote can print without end; a stored reason stays a few KB.
std::string bounded_git_text(std::string_view text);
inline constexpr std::size_t MAX_KEPT_GIT_TEXT = 4096;
inline constexpr std::size_t MAX_KEPT_LINE = 512;
// A pull held back by uncommitted edits to `files`.
SyncFailure local_changes_failure(const std::vector<std::string>& files);
// A reason read back from settings.json, also one written by an earlier version: the inverse
// of stored_reason. A text of no known kind is Unknown, kept whole.
SyncFailure parse_failure_reason(std::string_view reason);

// The reason kept in settings.json: "spawn-failed", "timeout", "remote-404", "nonzero: <git's
// standard error, trimmed>", "io: <message>", "local-changes: <files>". Never holds a URL's
// credentials or a control character other than a line feed.
std::string stored_reason(const SyncFailure& failure);
// The kind's own word: the first word of the stored reason, the sync log's outcome and the
// "kind" of `vesk status --json`.
std::string failure_kind_word(const SyncFailure& failure);
// The sync log's detail: git's telling line, the message, the files, or fixed words.
std::string log_detail(const SyncFailure& failure);
// In words for a message ("pull failed: <words>", "sync is failing: <words>"): git's
// telling line with runs of blanks made one, or the kind's words when git said nothing; for
// the kinds git's text explains, their words, the telling line and what to do:
// "authentication failed: fatal: ... (check the user name and token in the remote URL)".
std::string failure_words(const SyncFailure& failure);
// What the user can do about it; empty for the kinds without advice.
std::string failure_hint(const SyncFailure& failure);
// The same for a failed git run: failure_words(sync_failure(error)).
std::string failure_words(const GitError& error);
// In the fewest words, for the status summary: as failure_words, but a rejected push reads
// "push rejected" and the kinds without git's text have shorter words.
std::string failure_summary_words(const SyncFailure& failure);

// True when git's telling line is a ref the remote refused: "! [rejected] ..." (not a fast
// forward) or "! [remote rejected] ..." (a hook or a rule of the remote's said no).
bool is_rejected_push(const SyncFailure& failure);

// The line of git's error output that says what went wrong: the line that shows a cause
// remote_cause knows (for ssh the "Host key verification failed." or "Permission denied"
// line, not git's generic "fatal: Could not read from remote repository."); else the first
// line git marks as an error ("fatal:", "error:", or a ref line "! [rejected] ...") that is
// not one of git's generic closing lines; else the first line that is neither the
// "To <url>" a push prints first nor a "hint:"; else the first non-empty line. For Refused,
// the remote's own "remote:" line. Made one line by one_line_text, at most MAX_KEPT_LINE
// bytes; empty when git said nothing.
std::string git_error_line(std::string_view stderr_text);

// True when git's text says the remote repository is missing: "Repository not found" or
// "remote: Repository" anywhere, git's own "fatal: repository '<url>' not found" (HTTP 404),
// or the status 404 as a word of its own ("error: 404", "404 Not Found", "HTTP/404") on one of
// git's own lines with quoted URLs and paths taken out: a "404" in a URL, a path, a ref name,
// an agent id or a remote's hook output does not count.
bool is_remote_missing(std::string_view text);

// Outside text as one line to show or log: invalid UTF-8 replaced, a URL's credentials
// hidden, control characters made spaces, trimmed.
std::string one_line_text(std::string_view text);

}  // namespace vesk
