// Why a pull or push failed, as one value: its kind and the text that came with it. Every
// form the failure takes (the reason kept in settings.json, the sync log's outcome and
// detail, the words a command prints, the kind in JSON) is made here, from one table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vesk/git.h"

namespace vesk {

enum class SyncFailureKind {
  SpawnFailed,    // git could not be started
  Timeout,        // git ran past its time limit and was stopped
  RemoteMissing,  // the remote repository does not exist (see is_remote_missing)
  NonZero,        // git exited with an error
  Io,             // waiting for git failed
  LocalChanges,   // a pull held back by uncommitted edits
  Unknown,        // a stored reason of a kind this version does not know
};

struct SyncFailure {
  SyncFailureKind kind = SyncFailureKind::Unknown;
  // NonZero, RemoteMissing: git's standard error (empty for a RemoteMissing read back from
  // settings.json, which keeps no text); Io: the system's message; LocalChanges: the files,
  // ", "-separated; Unknown: the whole stored reason. Empty for the others.
  std::string detail;

  bool operator==(const SyncFailure&) const = default;
};

// A failed git run as a sync failure: a NonZero whose text passes is_remote_missing is
// RemoteMissing.
SyncFailure sync_failure(const GitError& error);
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
// telling line with runs of blanks made one, or the kind's words when git said nothing.
std::string failure_words(const SyncFailure& failure);
// The same for a failed git run: failure_words(sync_failure(error)).
std::string failure_words(const GitError& error);
// In the fewest words, for the status summary: as failure_words, but a rejected push reads
// "push rejected" and the kinds without git's text have shorter words.
std::string failure_summary_words(const SyncFailure& failure);

// True when git's telling line is a ref the remote refused: "! [rejected] ..." (not a fast
// forward) or "! [remote rejected] ..." (a hook or a rule of the remote's said no).
bool is_rejected_push(const SyncFailure& failure);

// The line of git's error output that says what went wrong: the first line git marks as an
// error ("fatal:", "error:", or a ref line "! [rejected] ..."); else the first line that is
// neither the "To <url>" a push prints first nor a "hint:"; else the first non-empty line.
// Made one line by one_line_text; empty when git said nothing.
std::string git_error_line(std::string_view stderr_text);

// True for "Repository not found", "remote: Repository", or "404" standing alone (no ASCII
// letter or digit touching it on either side).
bool is_remote_missing(std::string_view text);

// Outside text as one line to show or log: invalid UTF-8 replaced, a URL's credentials
// hidden, control characters made spaces, trimmed.
std::string one_line_text(std::string_view text);

}  // namespace vesk
