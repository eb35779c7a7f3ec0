#include "common/git_shell.h"

#include <string>

#include "platform/process.h"
#include "vesk/git.h"

namespace vesk {
bool ask_git_whether_its_shell_runs_any_command() {
  // git runs an alias that begins with "!" through its shell, as it runs a receive-pack.
  const std::string line =
      "!git -c core.hooksPath=" + std::string(platform::null_device()) + " version";
  const auto printed =
      run_git_quick({"-c", "alias.vesk-shell-probe=" + line, "vesk-shell-probe"}, ".");
  return printed && printed->starts_with("git version");
}

bool git_shell_runs_any_command() {
  if (platform::git_shell_known_to_run_any_command()) return true;
  static const bool runs = ask_git_whether_its_shell_runs_any_command();
  return runs;
}

}  // namespace vesk
