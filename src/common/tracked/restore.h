// Getting an earlier version of an agent's files back. The version is chosen by commit, by
// time or by the machine that made it; it is written into the worktree and committed as a new
// commit through commit_and_sync, so the stamp and the post-commit sync apply as for any
// commit. History is never rewritten.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/agent_history.h"
#include "vesk/result.h"
#include "vesk/tracked/commit.h"

namespace vesk {

// A commit id, abbreviated or whole, or any other name git resolves to a commit ("HEAD~2").
struct FromCommit {
  std::string commit;
};
// The version as of the newest commit of the agent's branch at or before this time.
struct AsOfTime {
  std::chrono::system_clock::time_point time;
};
// The newest commit of the agent's branch made on this machine (its "Machine" stamp) that
// changed the file.
struct FromMachine {
  std::string machine;
};
using VersionChoice = std::variant<FromCommit, AsOfTime, FromMachine>;

struct RestoreRequest {
  // As a user names them: relative to the worktree, or absolute inside it.
  std::vector<std::string> files;
  VersionChoice version;
  bool force = false;  // replace the files' uncommitted edits
};

enum class RestoreOutcome {
  Restored,          // written where needed, and part of the new commit
  AlreadyThere,      // the worktree and the last commit hold that version already
  BackToLastCommit,  // written back; it is the last commit's version, so nothing to commit
};

struct RestoredFile {
  std::string path;       // as git names it, relative to the worktree ("notes/today.md")
  PayloadCommit version;  // the commit whose version was taken, with its time and stamp
  RestoreOutcome outcome = RestoreOutcome::Restored;
  bool replaced_edits = false;  // uncommitted edits were overwritten (only with force)
};

struct RestoreReport {
  std::vector<RestoredFile> files;     // in the order named, each once
  std::optional<CommitReport> commit;  // absent when no file needed a commit
};

struct RestoreError {
  enum class Kind {
    BadName,           // outside the worktree, in git's files, or a link or a file in the way
    NoVersion,         // no such commit, or the file is not in the chosen version
    UncommittedEdits,  // the write would overwrite edits and force was not given
    Failed,            // the lock, git or a write failed; nothing was changed
    NotCommitted,      // the files were written, but the commit failed
  };
  Kind kind = Kind::Failed;
  std::string text;  // the display text
};

// Restores the chosen version of every file, all or none: each name is checked, each version
// found and each file's state read before anything is written. Takes the agent's lock for the
// whole of it, and makes one commit, with restore_subject, for the files that need one.
// REQUIRES: the agent has a worktree (like commit_and_sync, this would create one).
Result<RestoreReport, RestoreError> restore_files(std::string_view agent_id,
                                                  const RestoreRequest& request);

// "restore notes.md from 1a2b3c4", "restore notes.md, memory.md from 1a2b3c4", "restore
// notes.md from 1a2b3c4, memory.md from 5d6e7f8": the files of the commit, grouped by the
// version taken; three named at most, then "and 2 more".
std::string restore_subject(const std::vector<RestoredFile>& files);

}  // namespace vesk
