/*
 * Hands the paths that the build defines as macros to the tests as C strings, fixed at compile
 * time.
 */
#include "support/build_paths.h"

namespace vesk::test {

const char* cli_exe_path() { return VESK_BUILD_CLI_EXE; }

const char* test_child_path() { return VESK_BUILD_TEST_CHILD; }

const char* sync_noop_exe_path() { return VESK_BUILD_SYNC_NOOP; }

const char* man_page_path() { return VESK_BUILD_MAN_PAGE; }

const char* source_dir() { return VESK_BUILD_SOURCE_DIR; }

}  // namespace vesk::test
