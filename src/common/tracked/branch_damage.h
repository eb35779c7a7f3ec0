// The former name of common/branch_damage.h, which it includes, for the sources that still include
// it by this name; include common/branch_damage.h instead.
#pragma once

#include "common/branch_damage.h"
