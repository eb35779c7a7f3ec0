/*
 * Makes an AgentId from text, or nothing when is_valid_id refuses it.
 */
#include "vesk/agent_id.h"

#include "vesk/data_home.h"

namespace vesk {

std::optional<AgentId> AgentId::from_text(std::string_view text) {
  if (!is_valid_id(text)) return std::nullopt;
  return AgentId(std::string(text));
}

}  // namespace vesk
