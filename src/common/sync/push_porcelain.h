// Reading what one `git push --porcelain` of many branches says of each branch, so that each
// agent's push has the outcome, and the words, that a push of its branch alone would have had.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vesk/git.h"

namespace vesk {

// One ref line of the porcelain output: "<flag>\t<from>:<to>\t<summary>".
struct PushedRef {
  // ' ' fast-forward, '+' forced, '-' deleted, '*' new, '=' up to date, '!' rejected
  char flag = '!';
  std::string from;     // "refs/heads/a-brisk"
  std::string to;       // "refs/heads/a-brisk"
  std::string summary;  // "abc1234..def5678", "[new branch]", "[rejected] (fetch first)"

  bool operator==(const PushedRef&) const = default;
};

// The ref lines of `out`, in order; the "To <url>" and "Done" lines are not refs.
std::vector<PushedRef> parse_push_porcelain(std::string_view out);

// The push's outcome for one branch.
struct BranchPush {
  GitOutcome outcome;
  bool remote_had_tip = false;  // the remote's branch was at the pushed commit already
};

// Each of `branches`' outcome from the push of them all, in their order. A ref git refused
// fails with the text git prints for a push of that branch alone: the remote's lines, "To
// <url>", the ref's status line (" ! [rejected]        a-brisk -> a-brisk (fetch first)") and
// git's closing error and hints. A branch without a ref line shares the push's whole failure
// (the remote was not reached, a branch git could not read); with exit status 0 it went
// through.
std::vector<BranchPush> branch_pushes(const std::vector<std::string>& branches, const GitRun& run);

}  // namespace vesk
