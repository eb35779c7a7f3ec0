// What the shell git starts its helper commands through can run.
#pragma once

namespace vesk {

// Whether git's shell runs a command line such as "git -c NAME=VALUE receive-pack", which a
// push to a local remote names to keep that repository's hooks from running. Where the
// platform cannot tell (Windows), git is asked once per process: an alias that runs such a
// command line through git's shell.
bool git_shell_runs_any_command();

// The question itself, asked of git now, on any platform.
bool ask_git_whether_its_shell_runs_any_command();

}  // namespace vesk
