// Questioning and announcing an agent that `vesk worktree` is about to make.
#include "cli/new_agent.h"

#include <iostream>

#include "base/text.h"
#include "cli/command.h"
#include "cli/command_names.h"
#include "cli/home_place.h"
#include "common/agent_list.h"

namespace vesk::cli {

std::optional<int> question_new_agent(std::string_view id, bool insist) {
  // Not even --new makes an agent whose worktree would be another's.
  const HomeLocation place = locate_data_home();
  // The lookup needs a data home that is a directory; with none there, no twin can exist and the
  // id goes on to the next checks.
  if (const auto twin =
          place.is_directory ? agent_case_twin(HomeLayout{place.path}, id) : std::nullopt) {
    return report_failure(case_twin_text(id, *twin));
  }
  // Placed after the twin check, so --new waives the near-miss question alone. With "brisk" known,
  // "brsik" passes here when `insist` is true and otherwise goes on to be refused below.
  if (insist) return std::nullopt;
  const auto meant = near_miss_of(id, known_agents());
  if (!meant) return std::nullopt;
  const std::string agent(id);
  return report_failure("no agent \"" + agent + "\" in data home " +
                        home_source_words(locate_data_home()) + "; did you mean \"" + *meant +
                        "\"? \"vesk worktree --agent " + agent + " --new\" makes a new agent " +
                        agent);
}

// `known_before` has to be collected before the agent is made: a list that already held `id` would
// name it among the earlier agents, and the first agent would not be announced as such.
void announce_new_agent(std::string_view id, const std::vector<std::string>& known_before) {
  std::clog << "new agent " << id << " in data home " << home_source_words(locate_data_home())
            << (known_before.empty() ? "; it is the first agent there"
                                     : "; the agents there before: " + comma_joined(known_before))
            << "\n"
            << std::flush;
}

}  // namespace vesk::cli
