// Seeding an agent's info.json from its older info file.
#pragma once

#include <string_view>

namespace vesk {

// Writes <tracked>/agents/<id>/info.json when it does not exist yet: started and seen now
// on this machine, where "now" is the older info file's (veskery/<id>/info.json)
// modification time when it can be read, and the project history taken from that file.
// True when a new info.json was written. Never fails: an existing record, an invalid id or
// a failed write gives false. Prints nothing. Throws only DataHomeFatal, from the data home.
bool seed_agent_info(std::string_view agent_id);

}  // namespace vesk
