// How many rounds a stress or kill test runs.
#pragma once

namespace vesk::test {

// `full` rounds, or where every process start is slow, fewer: under Wine, where one costs a
// tenth of a second or more, a quarter of them (at least one). Each round makes the same
// checks, at another moment or with other timing, so fewer rounds find less only by chance.
// When it cuts the rounds it says so in the test's output.
int stress_rounds(int full);

}  // namespace vesk::test
