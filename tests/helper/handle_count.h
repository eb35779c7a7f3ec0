// How many handles (Windows) or file descriptors (elsewhere) this process holds: the
// process tests compare it, in the test process and in its children, to show that starting
// children leaks none.
#pragma once

namespace vesk::test {

// -1 when the system cannot tell.
long long open_handle_count();

}  // namespace vesk::test
