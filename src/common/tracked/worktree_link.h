// The former name of common/worktree_link.h, which it includes, for the sources that still include
// it by this name; include common/worktree_link.h instead.
#pragma once

#include "common/worktree_link.h"
