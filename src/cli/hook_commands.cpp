// `vesk hook-prompt`: the host calls it on every submitted prompt. It must never fail the
// prompt or hold it up, so it always exits 0, prints nothing on stdout, reads its input for
// a bounded time only, and leaves the pulls to one background process.
#include <chrono>
#include <iostream>
#include <memory>

#include "cli/background_pull.h"
#include "cli/command.h"
#include "cli/home_place.h"
#include "cli/hook_event.h"
#include "common/sync/pull_queue.h"
#include "platform/env.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/stdin_read.h"
#include "vesk/data_home.h"
#include "vesk/sync.h"

namespace vesk::cli {
namespace {

// How long the host may take to hand over its event. It writes a few hundred bytes and
// closes the pipe at once; a stdin that stays open must not hold the prompt up.
constexpr std::chrono::milliseconds HOOK_EVENT_WAIT{2000};

// The file's first bytes; nothing when it cannot be read. Anything but a regular file (a
// FIFO, a device) reads as nothing at once, so a prompt is never held up by it.
std::string read_small_file(const fs::path& path) {
  auto text = platform::read_file_head(path, HOOK_EVENT_LIMIT);
  return text ? std::move(text).value() : std::string();
}

// The event's problem, if any, as the one warning line's text.
std::optional<std::string> read_event_problem() {
  const auto input = platform::read_stdin_bounded(HOOK_EVENT_LIMIT, HOOK_EVENT_WAIT);
  if (!input.ok()) return "cannot read the hook event on stdin: " + input.error().message();
  // An event that arrived whole is used even when the pipe stays open behind it.
  auto problem = hook_event_problem(input.value().bytes, input.value().truncated);
  if (problem && input.value().timed_out) *problem += " (stdin still open after 2 s)";
  return problem;
}

int hook_prompt() {
  if (const auto problem = read_event_problem()) {
    std::cerr << "WARNING: " << *problem << "; prompt hook ignored\n" << std::flush;
    return EXIT_OK;
  }
  try {
    if (!sync_gate_open()) return EXIT_OK;
  } catch (const DataHomeFatal& fatal) {
    std::cerr << "WARNING: " << home_fatal_text(fatal.what()) << "\n" << std::flush;
    return EXIT_OK;
  }

  const auto live_ids = live_ids_path();
  if (!live_ids) return EXIT_OK;
  auto ids = live_agent_ids(read_small_file(*live_ids));
  const HomeLocation place = locate_data_home();
  if (!place.is_directory) return EXIT_OK;
  const HomeLayout layout{place.path};
  // Only `vesk worktree` makes agents: ids with no worktree here are skipped, one look each.
  std::erase_if(ids, [&](const AgentId& id) {
    return !platform::path_exists(layout.agent(id.text()) / ".git");
  });
  if (ids.empty()) return EXIT_OK;
  if (ids.size() > BACKGROUND_PULL_AGENT_LIMIT) {
    ids.erase(ids.begin() + BACKGROUND_PULL_AGENT_LIMIT, ids.end());
  }
  // A background pull already running takes them on its next round.
  if (!queue_background_pull(layout, ids)) return EXIT_OK;
  if (auto started = start_background_pulls(ids); !started.ok()) {
    std::cerr << "WARNING: " << started.error() << "\n" << std::flush;
  }
  return EXIT_OK;
}

}  // namespace

void add_hook_commands(CLI::App& app, CommandTable& table) {
  CLI::App* hook = app.add_subcommand(
      "hook-prompt", "Prompt hook: reads the host's event on stdin, pulls live agents");
  table.push_back({hook, [] { return hook_prompt(); }, CommandOutput::Answer, HomeUse::NeverFails});

  // The prompt hook's background half: one process for all live agents, so a prompt costs
  // one process start however many agents are live.
  // With --push it is the background half of `vesk commit --background`.
  auto agent_ids = std::make_shared<std::vector<std::string>>();
  auto push = std::make_shared<bool>(false);
  CLI::App* many = app.add_subcommand("sync-pull-many", "");
  many->group("");  // hidden: started by hook-prompt and commit --background only
  many->add_flag("--push", *push, "Push each agent after its pull, as after a commit");
  many->add_option("ids", *agent_ids, "Agent ids, pulled in this order")->type_name("ID");
  table.push_back({many,
                   [agent_ids, push] {
                     if (*push) {
                       sync_agents_after_commit(*agent_ids);
                     } else {
                       pull_agents_in_turn(*agent_ids);
                     }
                     return EXIT_OK;
                   },
                   CommandOutput::Answer, HomeUse::NeverFails});
}

}  // namespace vesk::cli
