// Before `vesk worktree` makes an agent: an id that is a near miss of a known one ("Brisk"
// for "brisk") is questioned rather than made, and a new agent is announced with the agents
// already there, so a typo never silently starts a second agent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

// For `vesk worktree --agent ID` with an id that has no worktree here: the exit status after
// refusing a near miss (exit 1, naming the known id and how to insist) or an id that would
// open a known agent's worktree (a file system that does not tell case apart; --new or not),
// or nullopt when the agent may be made. `insist` is the user's --new.
std::optional<int> question_new_agent(std::string_view id, bool insist);

// Says on the progress stream (which --quiet silences) that `id` was made here, naming the
// data home and the agents that were there before (`known_before`).
void announce_new_agent(std::string_view id, const std::vector<std::string>& known_before);

}  // namespace vesk::cli
