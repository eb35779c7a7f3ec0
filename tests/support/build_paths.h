// Where this build put its programs and where its sources are. Only build_paths.cpp is
// compiled with these paths, so every other file compiles the same in any checkout and
// ccache serves a fresh clone from what another clone compiled.
#pragma once

namespace vesk::test {

// The vesk executable.
const char* cli_exe_path();
// The helper program the process tests start (tests/helper/vesk_test_child.cpp).
const char* test_child_path();
// The sync_noop program; empty when the build has none.
const char* sync_noop_exe_path();
// The man page the build made; empty when it makes none (VESK_MAN off).
const char* man_page_path();
// The source tree's top directory.
const char* source_dir();

}  // namespace vesk::test
