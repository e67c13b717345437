#pragma once

#include "support/sanitizers.h"

#include <chrono>

namespace tamrix::testing {

// How many times longer than in the plain build a wait on real work (media flowing between two
// pipelines, a key derived from a password) may take. The sanitized tree runs the program several times
// slower, and there every allocation unwinds its whole stack (the leak suppressions match on full
// stacks), which stretches allocation-heavy work in libraries most: a bound met with room to spare
// in the plain build is met there only on an idle machine.
constexpr double kTimeScale =
#if defined(TAMRIX_ADDRESS_SANITIZER)
    3.0;
#else
    1.0;
#endif

// `wait`, stretched for this build.
constexpr std::chrono::milliseconds scaled(std::chrono::milliseconds wait) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(double(wait.count()) * kTimeScale));
}

}  // namespace tamrix::testing
