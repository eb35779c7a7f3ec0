// TrackedError's display and debug texts, and the conversion from a failed git run.
#include "vesk/tracked/error.h"

#include <atomic>
#include <utility>

#include "base/shown_text.h"
#include "base/stderr_line.h"
#include "base/text.h"
#include "common/tracked/git_unavailable_flag.h"

namespace vesk {

// Builds the errors of the tracked directory and turns them into text. Factory functions pair a
// kind with its payload; display() makes a sentence from the two, and debug() the kind's name with
// its payload. tracked_error_from_git maps a failed git run onto these factories, and when git
// could not be spawned it first calls warn_git_unavailable_once. The flag below is shared by the
// whole process, so the warning stays silent after its first printing until the flag is set back
// to false.
std::atomic<bool> git_unavailable_warned{false};

TrackedError TrackedError::git_unavailable() { return TrackedError(Kind::GitUnavailable, {}, {}); }
TrackedError TrackedError::git_failed(std::string text) {
  return TrackedError(Kind::GitFailed, std::move(text), {});
}
TrackedError TrackedError::io(std::error_code error) { return TrackedError(Kind::Io, {}, error); }
TrackedError TrackedError::invalid_id(std::string text) {
  return TrackedError(Kind::InvalidId, std::move(text), {});
}
TrackedError TrackedError::worktree_failed(std::string text) {
  return TrackedError(Kind::WorktreeFailed, std::move(text), {});
}
TrackedError TrackedError::invalid_trigger(std::string text) {
  return TrackedError(Kind::InvalidTrigger, std::move(text), {});
}
TrackedError TrackedError::agent_busy(std::string agent_id) {
  return TrackedError(Kind::AgentBusy, std::move(agent_id), {});
}
// The order of the arguments matters: `id` is the one refused in display()'s sentence, `twin` the
// one it collides with.
TrackedError TrackedError::case_twin(std::string id, std::string twin) {
  TrackedError error(Kind::CaseTwin, std::move(id), {});
  error.twin_ = std::move(twin);
  return error;
}

// Shares its kind with git_failed and carries no text, so display() gives just "git failed: ";
// nothing_staged_ is what tells the two apart.
TrackedError TrackedError::nothing_to_commit() {
  TrackedError error(Kind::GitFailed, {}, {});
  error.nothing_staged_ = true;
  return error;
}

// Git's own output is appended as it came, including a final newline, while ids and triggers that
// were rejected are quoted so that odd characters in them stay visible.
std::string TrackedError::display() const {
  switch (kind_) {
    case Kind::GitUnavailable:
      return "git unavailable \u2014 tracked-dir not versioned";
    case Kind::GitFailed:
      return "git failed: " + text_;
    case Kind::Io:
      return "io error: " + io_.message();
    case Kind::InvalidId:
      return "invalid id: " + quoted_form(text_) + " (must match [A-Za-z0-9_-]+)";
    case Kind::WorktreeFailed:
      return "worktree add failed: " + text_;
    case Kind::InvalidTrigger:
      return "invalid trigger: " + quoted_form(text_) +
             " (must be one of boot|pulse|commune|signoff)";
    case Kind::AgentBusy:
      return "agent " + text_ +
             " is busy: another vesk command kept its worktree locked; nothing was changed, "
             "try again";
    case Kind::CaseTwin:
      return quoted_form(text_) + " cannot have a worktree beside " + quoted_form(twin_) +
             ": this data home's file system does not tell case apart, so both would be one "
             "directory";
  }
  return {};
}

// Unlike display(), this also quotes git's output, so "x\n" appears as GitFailed("x\n") on one
// line.
std::string TrackedError::debug() const {
  switch (kind_) {
    case Kind::GitUnavailable:
      return "GitUnavailable";
    case Kind::GitFailed:
      return "GitFailed(" + quoted_form(text_) + ")";
    case Kind::Io:
      return "Io(" + io_.message() + ")";
    case Kind::InvalidId:
      return "InvalidId(" + quoted_form(text_) + ")";
    case Kind::WorktreeFailed:
      return "WorktreeFailed(" + quoted_form(text_) + ")";
    case Kind::InvalidTrigger:
      return "InvalidTrigger(" + quoted_form(text_) + ")";
    case Kind::AgentBusy:
      return "AgentBusy(" + quoted_form(text_) + ")";
    case Kind::CaseTwin:
      return "CaseTwin(" + quoted_form(text_) + ", " + quoted_form(twin_) + ")";
  }
  return {};
}

// Common escapes are handled in the switch, where `continue` moves on to the next byte; the rest
// goes to append_control_escape, or is copied unchanged.
std::string quoted_form(std::string_view text) {
  // Bytes that are not UTF-8 are shown as U+FFFD rather than passed through raw.
  const std::string valid = decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    switch (byte) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    // A control character may span several bytes. U+0085 is C2 85: with two bytes taken, `i` moves
    // on by one here and by one more in the loop's own step.
    if (const std::size_t taken = append_control_escape(out, valid, i); taken > 0) {
      i += taken - 1;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

void warn_git_unavailable_once() {
  // The exchange reads and sets the flag in one atomic step, so among threads arriving together
  // just one sees false and prints.
  if (git_unavailable_warned.exchange(true)) return;
  static constexpr std::string_view GIT_UNAVAILABLE_WARNING =
      "WARNING: git unavailable \u2014 tracked-dir not versioned (commune/signoff still "
      "functional)\n";
  write_stderr_line(GIT_UNAVAILABLE_WARNING);
}

TrackedError tracked_error_from_git(const GitError& error) {
  switch (error.kind) {
    case GitErrorKind::SpawnFailed:
      warn_git_unavailable_once();
      return TrackedError::git_unavailable();
    case GitErrorKind::Timeout:
      return TrackedError::git_failed("git timed out");
    case GitErrorKind::NonZero:
      // Git's stderr is kept untrimmed.
      return TrackedError::git_failed(error.stderr_text);
    case GitErrorKind::WaitFailed:
      return TrackedError::io(error.system_error);
  }
  // Reached when `kind` matches no case above; this path gives no warning.
  return TrackedError::git_unavailable();
}

}  // namespace vesk
