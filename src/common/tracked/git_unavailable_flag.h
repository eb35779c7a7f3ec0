// The process-wide flag behind warn_git_unavailable_once (vesk/tracked/error.h): set by the
// first conversion of a missing git; the warning is printed only by the call that flips it
// from false to true. Not part of the installed headers: only the library and its tests see
// it, the tests to make the warning due again.
#pragma once

#include <atomic>

namespace vesk {

extern std::atomic<bool> git_unavailable_warned;

}  // namespace vesk
