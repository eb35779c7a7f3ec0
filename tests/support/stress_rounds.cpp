/*
 * Scales down a test's round count when the process runs under Wine and returns it unchanged
 * elsewhere. Wine is detected by an export of ntdll, and a reduction is both printed and recorded
 * as a property of the running test.
 */
#include "support/stress_rounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vesk::test {
namespace {

constexpr int WINE_SHARE = 4;

// Wine's ntdll exports its version; Windows' own does not.
bool under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace

int stress_rounds(int full) {
  // Looked up once per process, on the first call.
  static const bool slow_starts = under_wine();
  if (!slow_starts) return full;
  // Rounds up: 10 gives (10 + 3) / 4 = 3, and 1 stays 1.
  const int rounds = std::max(1, (full + WINE_SHARE - 1) / WINE_SHARE);
  if (rounds < full) {
    std::cout << "[ ROUNDS   ] " << rounds << " of " << full
              << " rounds: under Wine, where process starts are slow\n"
              << std::flush;
    ::testing::Test::RecordProperty("rounds",
                                    std::to_string(rounds) + " of " + std::to_string(full));
  }
  return rounds;
}

}  // namespace vesk::test
