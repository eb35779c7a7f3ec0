// The former name of vesk/tracked/tracked_repo.h, which it includes, for the sources that
// still include it by this name; include vesk/tracked/tracked_repo.h instead.
#pragma once

#include "vesk/tracked/tracked_repo.h"
