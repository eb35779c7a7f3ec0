// The former name of vesk/tracked/tracked_repo.h (ensure_tracked_repo), which it includes, so
// that code written against the old name still builds; include tracked_repo.h instead.
#pragma once

#include "vesk/tracked/tracked_repo.h"
