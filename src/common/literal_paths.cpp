// The literal-pathspec environment of git commands that take file names.
#include "common/literal_paths.h"

namespace vesk {

const EnvOverrides& literal_paths_env() {
  static const EnvOverrides env{{"GIT_LITERAL_PATHSPECS", "1"}};
  return env;
}

}  // namespace vesk
