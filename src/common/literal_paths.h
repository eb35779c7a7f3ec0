// The environment of every git command that takes file names: the names are literal, never
// pathspec patterns, so "*.md" is the file of that name and ":(top)" is no pathspec magic.
#pragma once

#include "vesk/git.h"

namespace vesk {

// GIT_LITERAL_PATHSPECS=1. The same object on every call; safe from any thread.
const EnvOverrides& literal_paths_env();

}  // namespace vesk
