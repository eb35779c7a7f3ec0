// The agents the sync remote has: their branches "a-<id>", asked of the remote by the commands
// that talk to it anyway (`vesk sync now`, `vesk doctor`) and remembered in the data home, so
// that `vesk status`, which never talks to the remote, can name the ones this machine lacks.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "vesk/data_home.h"
#include "vesk/git.h"
#include "vesk/result.h"

namespace vesk {

// Asks the remote at `remote_url` for its agent branches (one `git ls-remote`, at most
// SYNC_QUICK_TIMEOUT, never a prompt) and remembers the answer. The ids in name order.
Result<std::vector<std::string>, GitError> ask_remote_agents(const std::string& remote_url);

// An agent branch of the remote's and the commit it is at.
struct RemoteAgentTip {
  std::string id;
  std::string commit;  // full id

  bool operator==(const RemoteAgentTip&) const = default;
};

// As ask_remote_agents, with each branch's tip, within `limit` (remembered as there): what a
// sync of many agents asks first, to fetch only the branches that moved.
Result<std::vector<RemoteAgentTip>, GitError> ask_remote_agent_tips(const std::string& remote_url,
                                                                    std::chrono::nanoseconds limit);

// The ids the remote had when last asked; empty when it never was.
std::vector<std::string> remembered_remote_agents(const HomeLayout& home);

// Of `remote`, those not in `here`, in name order.
std::vector<std::string> agents_not_here(const std::vector<std::string>& remote,
                                         const std::vector<std::string>& here);

}  // namespace vesk
