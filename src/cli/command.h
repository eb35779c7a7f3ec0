// What each command group hands to the command table, and the few helpers they share.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// A leaf command: its parser node, and what runs when the user chose it. run() is called
// after parsing succeeded, so it sees every option value.
struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};
using CommandTable = std::vector<Command>;

// Command groups, one file each.
void add_sync_commands(CLI::App& app, CommandTable& table);
void add_hook_commands(CLI::App& app, CommandTable& table);
void add_worktree_commands(CLI::App& app, CommandTable& table);
void add_status_commands(CLI::App& app, CommandTable& table);
// `sync now`: REQUIRES add_sync_commands first (it joins the "sync" group).
void add_sync_now_commands(CLI::App& app, CommandTable& table);
void add_doctor_commands(CLI::App& app, CommandTable& table);
void add_forget_commands(CLI::App& app, CommandTable& table);

// Writes "vesk: <text>" as one line on stderr and returns EXIT_FAILED.
int report_failure(std::string_view text);

// Adds the required "--agent ID" option.
CLI::Option* add_agent_option(CLI::App& command, std::string& agent_id);

}  // namespace vesk::cli
