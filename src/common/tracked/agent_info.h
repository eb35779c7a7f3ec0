// Seeding an agent's info.json from its older info file.
#pragma once

#include <string_view>

namespace vesk {

// True when a new info.json was written; never fails.
bool seed_agent_info(std::string_view agent_id);

}  // namespace vesk
