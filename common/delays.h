// SPDX-License-Identifier: MIT
#pragma once
// The delay units, scaled by the timer reference value of the settings.

#include <cstdint>

#include "common/settings.h"
#include "platform/clock.h"

namespace common {

// Counted iterations of each unit for the given timing counts.
struct DelayIterations {
  std::uint64_t fineTick;     // fineCount (signed: none when not positive)
  std::uint64_t coarseTick;   // 4 x timerBase
  std::uint64_t bitDelay;     // 5 x fineTick
  std::uint64_t stepDelay;    // 12 x coarseTick
  std::uint64_t settleDelay;  // 50 x stepDelay
};

DelayIterations delayIterations(const TimingCounts& timing);

// Each unit computes its whole length from the timing counts in force and
// waits once on the clock.
class Delays {
 public:
  Delays(const TimingCounts& timing, platform::Clock& clock)
      : timing_(timing), clock_(clock) {}

  void bitDelay() { clock_.wait(delayIterations(timing_).bitDelay); }
  // How long a bitDelay lasts, for an adapter that times its bits itself.
  std::uint64_t bitDelayNanoseconds() const {
    return delayIterations(timing_).bitDelay * platform::kIterationNanoseconds;
  }
  void stepDelay() { clock_.wait(delayIterations(timing_).stepDelay); }
  void settleDelay() { clock_.wait(delayIterations(timing_).settleDelay); }

  // `count` repetitions of a unit, waited as one.
  void coarseTicks(std::uint64_t count) {
    clock_.wait(count * delayIterations(timing_).coarseTick);
  }
  void stepDelays(std::uint64_t count) {
    clock_.wait(count * delayIterations(timing_).stepDelay);
  }
  void settleDelays(std::uint64_t count) {
    clock_.wait(count * delayIterations(timing_).settleDelay);
  }

  // A time of the chip's own, whatever the timer value: at least
  // `nanoseconds`, rounded up to whole iterations.
  void chipTime(std::uint64_t nanoseconds) {
    clock_.wait((nanoseconds + platform::kIterationNanoseconds - 1) /
                platform::kIterationNanoseconds);
  }

 private:
  const TimingCounts& timing_;
  platform::Clock& clock_;
};

}  // namespace common
