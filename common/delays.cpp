// SPDX-License-Identifier: MIT
#include "common/delays.h"

namespace common {

DelayIterations delayIterations(const TimingCounts& timing) {
  const std::uint64_t fine =
      timing.fineCount > 0 ? static_cast<std::uint64_t>(timing.fineCount) : 0;
  const std::uint64_t coarse = 4ULL * timing.timerBase;
  return {fine, coarse, 5 * fine, 12 * coarse, 50 * 12 * coarse};
}

}  // namespace common
