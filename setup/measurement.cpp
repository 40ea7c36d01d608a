// SPDX-License-Identifier: MIT
#include "setup/measurement.h"

#include <algorithm>

namespace setup {

namespace {

constexpr int kSecondsPerMinute = 60;
constexpr int kTimerStart = 433;
constexpr int kTimerStep = 9;
constexpr int kLongestCounted = 48;

}  // namespace

int elapsedSeconds(int start, int end) {
  const int elapsed = end >= start ? end - start : end - start + kSecondsPerMinute;
  return elapsed == 0 ? 1 : elapsed;
}

int measureSeconds(platform::Clock& clock, platform::TimeOfDay& timeOfDay) {
  const int start = timeOfDay.seconds();
  for (int outer = 0; outer < kOuterCount; ++outer) {
    for (int middle = 0; middle < kMiddleCount; ++middle) {
      for (int inner = 0; inner < kInnerCount; ++inner) clock.wait(kOperationIterations);
    }
  }
  const int end = timeOfDay.seconds();
  return elapsedSeconds(start, end);
}

std::uint16_t timerValueFor(int elapsed) {
  return static_cast<std::uint16_t>(kTimerStart - kTimerStep * std::min(elapsed, kLongestCounted));
}

}  // namespace setup
