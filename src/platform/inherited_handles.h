// The handles that children started through the process facility inherit: the locks that
// FileLock::pass_to_children names. Kept per thread, and for every thread.
#pragma once

#include <vector>

namespace vesk::platform {

// Adds the handle for the children of this thread, or with `every_thread` of any thread.
void add_inherited_handle(long long handle, bool every_thread);
// Takes the handle out of both lists. REQUIRES: called on the thread that added it, when it
// was added for this thread alone.
void remove_inherited_handle(long long handle);
// The handles a child started now by this thread inherits, each once.
std::vector<long long> inherited_handles();

}  // namespace vesk::platform
