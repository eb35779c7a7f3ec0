// TrackedError: the error of every tracked-repository operation, and the conversion from a
// failed git run.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "vesk/git.h"

namespace vesk {

class TrackedError {
 public:
  enum class Kind {
    GitUnavailable,
    GitFailed,
    Io,
    InvalidId,
    WorktreeFailed,
    InvalidTrigger,
    AgentBusy,  // another command kept the agent's lock past the wait; text: the agent id
    // The id opens another worktree, its name apart only by case, on a file system that does
    // not tell case apart; text: the id, twin(): the other worktree's name.
    CaseTwin,
  };

  TrackedError() = default;  // GitUnavailable

  static TrackedError git_unavailable();
  static TrackedError git_failed(std::string text);
  static TrackedError io(std::error_code error);
  static TrackedError invalid_id(std::string text);
  static TrackedError worktree_failed(std::string text);
  static TrackedError invalid_trigger(std::string text);
  static TrackedError agent_busy(std::string agent_id);
  static TrackedError case_twin(std::string id, std::string twin);
  // A commit of files that did not change: git found nothing staged. A GitFailed with no
  // text, as git says so on its standard output.
  static TrackedError nothing_to_commit();

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }  // payload of the text variants
  std::error_code io_error() const { return io_; }
  const std::string& twin() const { return twin_; }        // CaseTwin: the name already there
  bool nothing_staged() const { return nothing_staged_; }  // made by nothing_to_commit()

  // Where it happened, for a person: "git add of 3 files (27.0 MB) within its limit of
  // 7.2 s". Not part of display() or debug(), whose texts are fixed; empty when unknown.
  const std::string& context() const { return context_; }
  TrackedError with_context(std::string context) && {
    context_ = std::move(context);
    return std::move(*this);
  }

  // The display text, e.g. "invalid id: \"bad id\" (must match [A-Za-z0-9_-]+)".
  std::string display() const;
  // Variant name, then the payload in parentheses when there is one.
  std::string debug() const;

 private:
  TrackedError(Kind kind, std::string text, std::error_code io)
      : kind_(kind), text_(std::move(text)), io_(io) {}

  Kind kind_ = Kind::GitUnavailable;
  std::string text_;
  std::error_code io_;
  std::string twin_;
  std::string context_;
  bool nothing_staged_ = false;
};

// The quoted form of a text: double quotes around it, \\ \" \t \r \n \0 escaped, other
// control characters as \u{XX}.
std::string quoted_form(std::string_view text);

// SpawnFailed -> GitUnavailable (printing the one-time warning), Timeout -> GitFailed("git
// timed out"), NonZero -> GitFailed(stderr), WaitFailed -> Io.
TrackedError tracked_error_from_git(const GitError& error);

// Prints "WARNING: git unavailable — tracked-dir not versioned (commune/signoff still
// functional)\n" once per process.
void warn_git_unavailable_once();

}  // namespace vesk
