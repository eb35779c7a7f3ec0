// Syncing one agent on the user's request, and the plain words the commands use to say what
// a sync did or why it did nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/git.h"
#include "vesk/sync_gate.h"
#include "vesk/sync_report.h"
#include "vesk/sync_settings.h"

namespace vesk::cli {

// What one pull-then-push of an agent came to: "pulled, pushed",
// "pulled, push rejected: ! [rejected] a-brisk -> a-brisk (fetch first)", ...
struct AgentSyncOutcome {
  bool ok = false;
  std::string summary;
};

// Pulls and pushes the agent's branch (pull_then_push, as the post-commit sync does) and says
// what happened. A branch the remote does not have yet is not a failed pull. REQUIRES: the
// caller holds the agent's lock.
AgentSyncOutcome pull_and_push(std::string_view agent_id, const std::filesystem::path& worktree);

// What a pull did, in a few words: "nothing to pull", "pulled 2 commits (kept this machine's
// version of notes.md; the other is in 1a2b3c4)", "pull held back: uncommitted edits to
// notes.md ...", "pull failed: <git's line>".
std::string pull_summary(const PullReport& pull);
// The pull's words, then the push's: "pulled 1 commit, pushed", "new on the remote, pushed",
// "nothing to pull, nothing to push" when the remote already had the branch's tip,
// "pull and push failed: <line>" when both failed alike.
std::string sync_summary(const SyncReport& report);

// Why the gate holds a sync back, in words, or nullopt when it is open: "sync is off (not set
// up; turn it on with \"vesk sync enable --remote URL\")", "waiting after a failed sync until
// 2025-03-04 05:01 UTC (in 1 min)". `now` places the retry time. `sync_anyway` follows the
// wait, after "; ": how the calling command syncs at once ("use --now to pull anyway"), as
// each command has its own way.
std::optional<std::string> held_back_words(const SyncGate& gate,
                                           std::chrono::system_clock::time_point now,
                                           std::string_view sync_anyway = {});

}  // namespace vesk::cli
