// The sandbox fixture of the sync_noop program: the host files written into a scenario's
// sandbox, the command that runs the vesk executable in it, and the check for sync markers
// on the tool's stderr. The files and the command are the test support's, which the unit
// tests that start vesk use too.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/process.h"
#include "support/build_paths.h"
#include "support/vesk_process.h"

namespace vesk::test {

// Texts that show a sync step ran (or tried to); tested in this order, case-sensitive.
inline constexpr std::array<std::string_view, 8> SYNC_MARKERS{
    "sync-pull", "fetch origin", "rebase",     "push origin",
    "git fetch", "git push",     "remote-404", "FAILING",
};

// True when any marker occurs in `text`.
inline bool sync_fired(std::string_view text) {
  for (std::string_view marker : SYNC_MARKERS) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// Writes <home>/.claude/settings.json and <home>/.claude/LIVE_AGENT_IDS.json. Records a
// fatal failure on any I/O error.
inline void prepare_sandbox(const std::filesystem::path& home) {
  const std::error_code ec = write_host_files(home);
  ASSERT_FALSE(ec) << "unexpected error: " << ec.message();
}

// The vesk executable with the sandbox's environment (see vesk_command). The program's own
// tests give another `program` in vesk's place.
inline platform::ProcessCommand cli_command(const std::filesystem::path& home,
                                            std::string program = cli_exe_path()) {
  return vesk_command(home, std::move(program));
}

}  // namespace vesk::test
