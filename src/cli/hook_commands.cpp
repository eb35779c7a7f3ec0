// `vesk hook-prompt`: the host calls it on every submitted prompt. It must never fail the
// prompt or hold it up, so it always exits 0 and prints nothing on stdout.
#include <cstdio>
#include <iostream>

#include "cli/background_pull.h"
#include "cli/command.h"
#include "cli/hook_event.h"
#include "common/veskery.h"
#include "platform/env.h"
#include "platform/file_io.h"

namespace vesk::cli {
namespace {

std::optional<fs::path> user_home() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const auto value = platform::read_env(name);
    if (value.is_usable()) return fs::path(value.text);
  }
  return std::nullopt;
}

// The file's first bytes; nothing when it cannot be read. Anything but a regular file (a
// FIFO, a device) reads as nothing at once, so a prompt is never held up by it.
std::string read_small_file(const fs::path& path) {
  auto text = platform::read_file_head(path, HOOK_EVENT_LIMIT);
  return text ? std::move(text).value() : std::string();
}

int hook_prompt() {
  const std::string event = read_limited(stdin, HOOK_EVENT_LIMIT);
  if (const auto problem = hook_event_problem(event, event.size() >= HOOK_EVENT_LIMIT)) {
    std::cerr << "WARNING: " << *problem << "; prompt hook ignored\n" << std::flush;
    return EXIT_OK;
  }
  try {
    if (!pull_gate_open()) return EXIT_OK;
  } catch (const DataHomeFatal& fatal) {
    std::cerr << "WARNING: " << fatal.what() << "\n" << std::flush;
    return EXIT_OK;
  }

  const auto home = user_home();
  if (!home) return EXIT_OK;
  const auto ids = live_agent_ids(read_small_file(*home / ".claude" / "LIVE_AGENT_IDS.json"));
  for (const std::string& id : ids) {
    if (auto started = start_background_pull(id); !started.ok()) {
      std::cerr << "WARNING: " << started.error() << "\n" << std::flush;
    }
  }
  return EXIT_OK;
}

}  // namespace

void add_hook_commands(CLI::App& app, CommandTable& table) {
  CLI::App* hook = app.add_subcommand(
      "hook-prompt", "Prompt hook: reads the host's event on stdin, pulls live agents");
  table.push_back({hook, [] { return hook_prompt(); }});
}

}  // namespace vesk::cli
