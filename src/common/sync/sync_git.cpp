// The environments and output parsing shared by the sync steps.
#include "common/sync/sync_git.h"

namespace vesk {

const EnvOverrides& no_editor_env() {
  static const EnvOverrides env{{"GIT_EDITOR", ":"}};
  return env;
}

std::vector<std::string> nul_fields(std::string_view output) {
  std::vector<std::string> fields;
  while (!output.empty()) {
    const std::size_t end = output.find('\0');
    if (end != 0) fields.emplace_back(output.substr(0, end));
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return fields;
}

}  // namespace vesk
