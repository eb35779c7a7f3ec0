// What a command that commits an agent's files prints about the commit and its sync.
#pragma once

#include "vesk/tracked/commit.h"

namespace vesk::cli {

// The commit's line on stdout ("[a-brisk 1a2b3c4] subject", with the id it has after the
// sync), then what the post-commit sync did: nothing when sync is off; a line on stdout when
// it went through (or waits out the back-off), on stderr when it failed, which does not fail
// the commit: it is kept and retried later.
void print_commit_report(const CommitReport& report);

}  // namespace vesk::cli
