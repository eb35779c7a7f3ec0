// The lists of inherited handles: one per thread, one for every thread under a mutex.
#include "platform/inherited_handles.h"

#include <algorithm>
#include <mutex>

namespace vesk::platform {
namespace {

std::vector<long long>& this_threads_handles() {
  // Each thread has its own list, so no mutex is needed for it.
  thread_local std::vector<long long> handles;
  return handles;
}

struct EveryThreadsHandles {
  std::mutex mutex;
  std::vector<long long> handles;
};

EveryThreadsHandles& every_threads_handles() {
  static EveryThreadsHandles shared;
  return shared;
}

}  // namespace

void add_inherited_handle(long long handle, bool every_thread) {
  if (!every_thread) {
    this_threads_handles().push_back(handle);
    return;
  }
  EveryThreadsHandles& shared = every_threads_handles();
  const std::lock_guard lock(shared.mutex);
  shared.handles.push_back(handle);
}

void remove_inherited_handle(long long handle) {
  // The caller does not say which list has the handle, so this thread's and the shared one are
  // both cleared of every copy; a handle in neither is no error. FileLock::release does this
  // before close, after which the system may reuse the number for another file.
  std::erase(this_threads_handles(), handle);
  EveryThreadsHandles& shared = every_threads_handles();
  const std::lock_guard lock(shared.mutex);
  std::erase(shared.handles, handle);
}

std::vector<long long> inherited_handles() {
  std::vector<long long> handles = this_threads_handles();
  {
    EveryThreadsHandles& shared = every_threads_handles();
    const std::lock_guard lock(shared.mutex);
    handles.insert(handles.end(), shared.handles.begin(), shared.handles.end());
  }
  // unique drops only neighbouring equals, so the sort comes first: {7, 5} here and {5} shared
  // give {5, 7}.
  std::sort(handles.begin(), handles.end());
  handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
  return handles;
}

}  // namespace vesk::platform
