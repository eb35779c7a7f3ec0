// The former name of common/status/agent_status.h, which it includes, for the sources that still
// include it by this name; include common/status/agent_status.h instead.
#pragma once

#include "common/status/agent_status.h"
