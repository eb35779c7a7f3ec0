// The git commands of a payload commit, with the provenance trailer. The lowest of the commit
// steps: it ensures nothing and takes no lock (see commit.h for the ones that do).
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/result.h"
#include "vesk/stamp.h"
#include "vesk/tracked/error.h"

namespace vesk {

// The provenance trailer of a commit about to be made (format_stamp of the current
// directory, without its project when omit_project). From construction the stamp is gathered
// on a thread of its own, so that it is ready by the time the commit needs it: a caller
// starts it before it gets the worktree ready. text() waits for it and prints the stamp
// warning then, if there is one; a trailer never used warns of nothing. Its probes are done
// when the object is gone.
class CommitTrailer {
 public:
  explicit CommitTrailer(bool omit_project);
  CommitTrailer(const CommitTrailer&) = delete;
  CommitTrailer& operator=(const CommitTrailer&) = delete;

  bool omit_project() const { return omit_project_; }
  // REQUIRES: called once.
  std::string text();

 private:
  bool omit_project_;
  std::future<ProvenanceStamp> stamp_;
};

// One `git add` of all the files (names taken literally, never as patterns; a file over 16 MB
// streamed, not read whole), then a quiet `git commit` with the fixed identity and the message
// (through standard input) followed by the provenance stamp of the current directory (without its
// project when omit_project). Each command has `limit` plus the time the payload's size earns
// (payload_size.h); an error for a command past its limit says which step and limit in its
// context(). A command killed at its limit has the lock files it left in the worktree's git
// directories removed. A name that does not exist fails the add and stages nothing; files that did
// not change fail the commit with TrackedError::nothing_to_commit(). REQUIRES: the
// worktree exists and the caller holds its agent's lock.
Result<void, TrackedError> commit_files(const std::filesystem::path& worktree,
                                        const std::vector<std::string>& files,
                                        std::string_view message, bool omit_project,
                                        std::chrono::nanoseconds limit);

// commit_files with a trailer the caller started, giving the line git prints first for a new
// commit, "[a-brisk 1a2b3c4] subject": as the commit printed it when the files and the versions
// they replace are small (the commit is then not quiet: git's summary diffs them whole), else read
// from the commit after a quiet one (empty when it cannot be read).
Result<std::string, TrackedError> commit_files_with_summary(const std::filesystem::path& worktree,
                                                            const std::vector<std::string>& files,
                                                            std::string_view message,
                                                            CommitTrailer& trailer,
                                                            std::chrono::nanoseconds limit);

}  // namespace vesk
