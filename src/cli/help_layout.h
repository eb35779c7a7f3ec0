// How `vesk --help` is laid out: the commands grouped by task with the plumbing last, and
// an example under every command's help. One table holds each command's group and example.
#pragma once

#include <CLI/CLI.hpp>
#include <string_view>

namespace vesk::cli {

struct CommandHelp {
  std::string_view path;     // "commit", "sync enable"
  std::string_view group;    // the heading it is listed under in `vesk --help`
  std::string_view example;  // a command line that works as shown
};

// Every command a user may type, in the order of `vesk --help`; groups in order of first
// appearance. Hidden commands are not listed.
inline constexpr CommandHelp COMMAND_HELP[] = {
    {"worktree", "Work with an agent", "vesk worktree --agent brisk"},
    {"commit", "Work with an agent", "vesk commit --agent brisk -m \"first notes\" notes.md"},
    {"log", "Work with an agent", "vesk log --agent brisk -n 5"},
    {"restore", "Work with an agent", "vesk restore --agent brisk --machine laptop notes.md"},
    {"forget", "Work with an agent", "vesk forget --agent brisk"},
    {"status", "See how things stand", "vesk status --json"},
    {"doctor", "See how things stand", "vesk doctor"},
    {"home", "See how things stand", "vesk --home /tmp/zem home"},
    {"sync", "Sync with a remote", "vesk sync enable --remote /srv/vesk.git"},
    {"sync status", "", "vesk sync status --json"},
    {"sync enable", "", "vesk sync enable --remote /srv/vesk.git"},
    {"sync disable", "", "vesk sync disable"},
    {"sync remind-later", "", "vesk sync remind-later --for 2h"},
    {"sync hook-commits", "", "vesk sync hook-commits background"},
    {"sync now", "", "vesk sync now --agent brisk"},
    {"help", "Help", "vesk help sync enable"},
    {"hook-prompt", "Plumbing (run by hooks and scripts)",
     "echo '{\"hook_event_name\":\"UserPromptSubmit\"}' | vesk hook-prompt"},
    {"sync-pull", "Plumbing (run by hooks and scripts)", "vesk sync-pull --agent brisk --now"},
    {"sync-pull-async", "Plumbing (run by hooks and scripts)",
     "vesk sync-pull-async --agent brisk"},
    {"migrate", "Plumbing (run by hooks and scripts)", "vesk migrate"},
};

// Gives every command of the table its group and its example, and the root a formatter that
// lists the groups in the table's order. Call after every command has been added.
void lay_out_help(CLI::App& root);

}  // namespace vesk::cli
