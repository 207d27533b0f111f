#pragma once

#include <cstdio>
#include <cstdlib>

namespace vantrel::fuzz {

// Stops the run when a property of a fuzz target does not hold. The abort
// makes libFuzzer keep the input as a crash, and makes a replay fail.
inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property violated: %s\n", property);
  std::abort();
}

}  // namespace vantrel::fuzz
