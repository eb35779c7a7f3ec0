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

// What a command's standard output holds. Every command follows one rule: its result on
// stdout (an answer, or what it did), errors and warnings on stderr, and progress on
// std::clog (stderr too), which --quiet silences along with a report of what was done.
enum class CommandOutput {
  Answer,    // what the user asked for (a path, a status, a log): shown even with --quiet
  WhatItDid  // a report of what the command changed: silenced by --quiet
};

// Whether a command may stop on a data home that cannot be used.
enum class HomeUse {
  Checked,    // a home that is not a directory is named and the command fails
  NeverFails  // hooks, help and completion: they must run, and stay silent, whatever the home
};

// Who checks the values of a command's shared options (--agent, --remote).
enum class SharedArgumentCheck {
  Parser,  // a bad value is a usage error before the command runs
  Command  // the command takes every input and checks the values itself
};

// What a command's positional arguments name, so completion can offer them.
enum class PositionalArguments {
  Other,
  WorktreeFiles,   // files in the agent's worktree, relative to it
  HookCommitModes  // "background" or "inline"
};

// A leaf command: its parser node, and what runs when the user chose it. run() is called
// after parsing succeeded, so it sees every option value.
struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
  CommandOutput output = CommandOutput::Answer;
  HomeUse home = HomeUse::Checked;
  SharedArgumentCheck shared_arguments = SharedArgumentCheck::Parser;
  PositionalArguments positionals = PositionalArguments::Other;
};
using CommandTable = std::vector<Command>;

// Command groups, one file each.
void add_sync_commands(CLI::App& app, CommandTable& table);
void add_hook_commands(CLI::App& app, CommandTable& table);
void add_worktree_commands(CLI::App& app, CommandTable& table);
void add_status_commands(CLI::App& app, CommandTable& table);
// `sync now`, a member of the "sync" group.
void add_sync_now_commands(CLI::App& sync_group, CommandTable& table);
void add_doctor_commands(CLI::App& app, CommandTable& table);
void add_forget_commands(CLI::App& app, CommandTable& table);
void add_restore_commands(CLI::App& app, CommandTable& table);

// Writes "vesk: <text>" as one line on stderr and returns EXIT_FAILED. When the current
// directory lies in another data home's agent worktree, the line says so at its end.
int report_failure(std::string_view text);

// A usage error found by the command itself, in the parser's form: "vesk: <text>" and
// "hint: run 'vesk <command> --help'" on stderr; returns EXIT_USAGE. `command` is the
// command's words ("log", "sync enable").
int report_usage_error(std::string_view text, std::string_view command);

// Adds the required "--agent ID" option.
CLI::Option* add_agent_option(CLI::App& command, std::string& agent_id);

}  // namespace vesk::cli
