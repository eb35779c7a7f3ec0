/*
 * Prepares a sandboxed home for running the executable: write_host_files puts the host's files in
 * place, and vesk_command builds a command whose environment points at the same home. The two are
 * independent, so both must be given the same directory.
 */
#include "support/vesk_process.h"

#include <utility>

#include "support/build_paths.h"
#include "support/test_support.h"

namespace vesk::test {

std::string sandbox_settings_text(std::string_view exe_path) {
  std::string slashed(exe_path);
  for (char& c : slashed) {
    // C:\b\vesk.exe becomes C:/b/vesk.exe; in JSON a backslash would begin an escape.
    if (c == '\\') c = '/';
  }
  return R"({"env":{"VESK":")" + slashed + R"(","LIVE":")" + slashed + R"( live"},"hooks":{}})";
}

std::error_code write_host_files(const std::filesystem::path& home) {
  const std::filesystem::path claude = home / ".claude";
  std::error_code ec;
  std::filesystem::create_directories(claude, ec);
  if (ec) return ec;
  ec = write_bytes(claude / "settings.json", sandbox_settings_text(cli_exe_path()));
  if (ec) return ec;
  return write_bytes(claude / "LIVE_AGENT_IDS.json", LIVE_AGENT_IDS_TEXT);
}

platform::ProcessCommand vesk_command(const std::filesystem::path& home, std::string program) {
  platform::ProcessCommand command;
  command.program = std::move(program);
  command.env_set = {{"HOME", home.string()},
                     {"USERPROFILE", home.string()},
                     {"ZEM_HOME", (home / ".zem").string()}};
  // Removed so that a value set for the test process does not reach the child.
  command.env_remove = {"ZEM_TRACE"};
  command.stdin_mode = platform::StreamMode::Pipe;
  command.stdout_mode = platform::StreamMode::Pipe;
  command.stderr_mode = platform::StreamMode::Pipe;
  return command;
}

}  // namespace vesk::test
