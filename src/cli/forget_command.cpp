// `vesk forget --agent ID`: removes an agent's worktree from this machine once nothing in it
// would be lost, the way `vesk worktree` made it. The remote keeps the agent's branch unless
// the user names the remote too, so another machine (or this one, through `vesk sync now
// --agent ID`) can bring it back.
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "cli/command.h"
#include "cli/home_place.h"
#include "common/sync/remote_git.h"
#include "common/sync/sync_failure.h"
#include "vesk/data_home.h"
#include "vesk/git.h"
#include "vesk/path_text.h"
#include "vesk/sync_limits.h"
#include "vesk/sync_settings.h"
#include "vesk/tracked/locks.h"
#include "vesk/tracked/worktree.h"

namespace vesk::cli {
namespace {

struct ForgetOptions {
  std::string agent_id;
  bool force = false;
  bool delete_remote_branch = false;
};

// Removing a large worktree can take a while; asking the remote as long as a sync step may.
constexpr std::chrono::seconds FORGET_GIT_TIMEOUT = SYNC_STEP_TIMEOUT;

// The local commands; the two that ask the remote go through remote_git.h.
Result<std::string, GitError> git_in(const fs::path& dir, const GitArgs& args) {
  return run_git(dir, args, {.limit = FORGET_GIT_TIMEOUT});
}

// What the sync remote holds of the agent's branch.
enum class RemoteBranch {
  NoRemote,  // no sync remote is set up
  Unknown,   // the remote could not be asked
  Absent,    // the remote has no such branch (never pushed, or deleted there)
  Present,   // the remote has it, at `remote_tip`
};

// What would be lost by removing the worktree.
struct AtRisk {
  std::string uncommitted;  // "notes.md, todo.md": changed or new files
  std::string unpushed;     // why the branch's commits may be on no remote; empty when pushed
  RemoteBranch remote = RemoteBranch::NoRemote;
  std::string remote_problem;  // Unknown: why the remote could not be asked
};

// The names in `git status --porcelain -z`: "XY name" each, NUL-ended.
std::string changed_files(std::string_view porcelain) {
  std::vector<std::string> names;
  while (!porcelain.empty()) {
    const std::size_t end = porcelain.find('\0');
    const std::string_view entry = porcelain.substr(0, end);
    // Two status letters and a blank before the name.
    if (entry.size() > 3) names.emplace_back(entry.substr(3));
    if (end == std::string_view::npos) break;
    porcelain.remove_prefix(end + 1);
  }
  return comma_joined(names);
}

// The commands that put the agent's commits on the remote, as they work in this state:
// `sync now` refuses while sync is off or stopped, and `sync enable` alone turns it back on
// with the URL stored before.
std::string push_first_hint(const std::string& agent_id, const SyncSettings& settings) {
  const std::string sync_now = "\"vesk sync now --agent " + agent_id + "\"";
  if (settings.state == SyncState::Enabled) return "run " + sync_now + " first";
  return "run " + double_quoted(ENABLE_SYNC_AGAIN_COMMAND) + " and " + sync_now + " first";
}

// Asks the remote for the agent's branch the way sync does: through origin's URL without its
// credentials, which git gets from the environment.
Result<std::string, GitError> remote_branch_tip(const fs::path& worktree,
                                                const std::string& remote_url,
                                                const std::string& branch) {
  auto listed = run_remote_git(worktree, remote_url, {RemoteRequest::Verb::ListHeads, branch},
                               FORGET_GIT_TIMEOUT);
  if (!listed.ok()) return listed;
  return listed.value().substr(0, listed.value().find_first_of(" \t"));
}

Result<AtRisk, std::string> find_what_is_at_risk(const ForgetOptions& options,
                                                 const fs::path& worktree,
                                                 const SyncSettings& settings) {
  AtRisk risk;
  // Ignored files are work too: the worktree goes with everything in it.
  const auto status = run_git_status(
      worktree,
      {"status", "--porcelain", "-z", "--untracked-files=all", "--ignored", "--no-renames"},
      {.limit = FORGET_GIT_TIMEOUT});
  if (!status.ok()) return make_error("cannot read its status: " + failure_words(status.error()));
  if (status.value().exit_code != 0) {
    return make_error("cannot read its status: " +
                      failure_words(GitError::non_zero(status.value().err)));
  }
  risk.uncommitted = changed_files(status.value().out);

  const std::string branch = agent_branch(options.agent_id);
  std::string remote_tip;
  if (settings.remote_url) {
    const auto tip = remote_branch_tip(worktree, *settings.remote_url, branch);
    if (!tip.ok()) {
      risk.remote = RemoteBranch::Unknown;
      risk.remote_problem = failure_words(tip.error());
    } else {
      remote_tip = tip.value();
      risk.remote = remote_tip.empty() ? RemoteBranch::Absent : RemoteBranch::Present;
    }
  }

  const auto own = git_in(worktree, {"rev-list", "--count", "main.." + branch});
  if (!own.ok()) return make_error("cannot read its branch: " + failure_words(own.error()));
  if (own.value() == "0") return risk;  // nothing of its own: nothing to push
  const std::string commits = own.value() == "1" ? "1 commit" : own.value() + " commits";
  switch (risk.remote) {
    case RemoteBranch::NoRemote:
      risk.unpushed = "its " + commits + " are on no remote (sync is not set up; " +
                      double_quoted(ENABLE_SYNC_COMMAND) + " sets it up)";
      break;
    case RemoteBranch::Unknown:
      risk.unpushed =
          "the remote could not be asked whether it has " + branch + ": " + risk.remote_problem;
      break;
    case RemoteBranch::Absent:
      risk.unpushed = "the remote has no branch " + branch + " (" + commits + " not pushed; " +
                      push_first_hint(options.agent_id, settings) + ")";
      break;
    case RemoteBranch::Present:
      if (!git_in(worktree, {"merge-base", "--is-ancestor", branch, remote_tip}).ok()) {
        risk.unpushed = "the remote's " + branch + " does not hold all of its commits (" +
                        push_first_hint(options.agent_id, settings) + ")";
      }
      break;
  }
  return risk;
}

// What the remote holds of the branch once the worktree is gone, for the closing line.
std::string remote_words(const AtRisk& risk, const std::string& branch) {
  switch (risk.remote) {
    case RemoteBranch::NoRemote:
      return "";
    case RemoteBranch::Unknown:
      return "; the remote could not be asked whether it keeps " + branch;
    case RemoteBranch::Absent:
      return "; the remote has no branch " + branch;
    case RemoteBranch::Present:
      break;
  }
  return "; the remote keeps " + branch;
}

int forget(const ForgetOptions& options) {
  if (const auto refused = refuse_unknown_agent(options.agent_id)) return *refused;
  const SyncSettings settings = load_sync_settings();
  if (options.delete_remote_branch && !settings.remote_url) {
    return report_failure("--delete-remote-branch needs a sync remote, and none is set up");
  }
  // Held until the worktree is gone, so no commit or pull of this agent runs meanwhile.
  auto lock = lock_agent(options.agent_id);
  if (!lock.ok()) return report_failure(lock.error().display());
  // What a killed command left is settled first: a pull's half-written files are not work.
  auto settled = ensure_settled_worktree(lock.value());
  if (!settled.ok()) return report_failure(settled.error().display());
  const fs::path worktree = settled.value();
  const std::string branch = agent_branch(options.agent_id);

  const auto risk = find_what_is_at_risk(options, worktree, settings);
  if (!risk.ok()) {
    return report_failure("cannot forget agent " + options.agent_id + ": " + risk.error());
  }
  if (!options.force && (!risk.value().uncommitted.empty() || !risk.value().unpushed.empty())) {
    std::vector<std::string> reasons;
    if (!risk.value().uncommitted.empty()) {
      reasons.push_back("uncommitted files in " + display_path_text(worktree) + ": " +
                        risk.value().uncommitted);
    }
    if (!risk.value().unpushed.empty()) reasons.push_back(risk.value().unpushed);
    return report_failure("agent " + options.agent_id +
                          " still has work here: " + joined(reasons, "; ") +
                          "; commit and sync it, or use --force (which drops the uncommitted "
                          "files and keeps the branch " +
                          branch + " in the seed repository)");
  }

  const fs::path seed = seed_dir();
  if (auto removed = git_in(seed, {"worktree", "remove", "--force", display_path_text(worktree)});
      !removed.ok()) {
    return report_failure("cannot remove the worktree " + display_path_text(worktree) + ": " +
                          failure_words(removed.error()));
  }
  std::string result =
      "forgot agent " + options.agent_id + ": removed " + display_path_text(worktree);
  // Commits that are on no remote stay on their branch in the seed repository: nothing
  // committed is ever dropped, and `vesk worktree` checks the branch out again.
  if (risk.value().unpushed.empty()) {
    if (auto deleted = git_in(seed, {"branch", "-D", branch}); !deleted.ok()) {
      std::cout << result << "\n" << std::flush;
      return report_failure("cannot delete the branch " + branch + ": " +
                            failure_words(deleted.error()));
    }
    result += " and its branch " + branch;
  } else {
    result +=
        "; its branch " + branch + " stays in the seed repository (" + risk.value().unpushed + ")";
  }
  if (options.delete_remote_branch && risk.value().remote != RemoteBranch::Absent) {
    if (auto pushed =
            run_remote_git(seed, *settings.remote_url, {RemoteRequest::Verb::DeleteBranch, branch},
                           FORGET_GIT_TIMEOUT);
        !pushed.ok()) {
      std::cout << result << "\n" << std::flush;
      return report_failure("cannot delete " + branch +
                            " on the remote: " + failure_words(pushed.error()));
    }
    result += "; deleted " + branch + " on the remote";
    std::cout << result << "\n" << std::flush;
    // Another machine that still has the agent finds no branch at its next sync and pushes
    // its own again: the deletion holds only where the agent is forgotten too.
    std::cerr << "WARNING: another machine that still has agent " << options.agent_id << " pushes "
              << branch << " again at its next sync; run \"vesk forget --agent " << options.agent_id
              << "\" there too\n"
              << std::flush;
    return EXIT_OK;
  }
  std::cout << result << remote_words(risk.value(), branch) << "\n";
  return EXIT_OK;
}

}  // namespace

void add_forget_commands(CLI::App& app, CommandTable& table) {
  auto options = std::make_shared<ForgetOptions>();
  CLI::App* command = app.add_subcommand(
      "forget", "Remove an agent's worktree from this machine once its work is pushed");
  add_agent_option(*command, options->agent_id);
  command->add_flag("--force", options->force,
                    "Remove it even with uncommitted files (dropped) or unpushed commits (kept "
                    "on the branch)");
  command->add_flag("--delete-remote-branch", options->delete_remote_branch,
                    "Also delete the agent's branch on the sync remote");
  table.push_back({command, [options] { return forget(*options); }, CommandOutput::WhatItDid});
}

}  // namespace vesk::cli
