// What a command that commits an agent's files prints about the commit and its sync.
#pragma once

#include <string_view>

#include "vesk/tracked/commit.h"

namespace vesk::cli {

// The commit's line on stdout ("[a-brisk 1a2b3c4] subject", with the id it has after the
// sync), then what the post-commit sync did: nothing when sync is off; a line on stdout when
// it went through (or waits out the back-off), on stderr when it failed, which does not fail
// the commit: it is kept and retried later. A wait names the command that syncs the agent
// at once; a choice put off with `vesk sync remind-later` is recalled once it is due.
void print_commit_report(std::string_view agent_id, const CommitReport& report);

}  // namespace vesk::cli
