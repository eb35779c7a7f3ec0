// Small pieces that the sync steps share when they run git: the environments of path-taking
// (literal_paths.h) and editing commands, and the reading of git's NUL-separated output. The
// commands that talk to the remote are built in remote_git.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/literal_paths.h"
#include "vesk/git.h"

namespace vesk {

// For a rebase that is continued after a conflict was settled: git's editor is never
// started (":" is git's own no-op editor, on every system).
const EnvOverrides& no_editor_env();

// The non-empty fields of `-z` output, in order.
std::vector<std::string> nul_fields(std::string_view output);

}  // namespace vesk
