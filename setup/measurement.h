// SPDX-License-Identifier: MIT
#pragma once
// The speed measurement: a loop of fixed-duration operations timed by the
// seconds field of the time of day, and the timer value derived from it.

#include <cstdint>

#include "platform/clock.h"
#include "platform/time_of_day.h"

namespace setup {

// Each operation of the loop is a wait of 38 counted iterations (4.75 us) on
// the delay clock, where a port read has no stable duration of its own: the
// loop then lasts about 26 s and gives a timer value near 200.
inline constexpr std::uint64_t kOperationIterations = 38;
// The loop's three nesting levels: 6 x 1000 x 910 = 5 460 000 operations.
inline constexpr int kOuterCount = 6;
inline constexpr int kMiddleCount = 1000;
inline constexpr int kInnerCount = 910;

// Seconds from `start` to `end` within the minute (0-59 each); equal
// readings count as 1.
int elapsedSeconds(int start, int end);

// Runs the loop between two readings of the seconds field and returns the
// elapsed seconds, 1-59.
int measureSeconds(platform::Clock& clock, platform::TimeOfDay& timeOfDay);

// 433 - 9 x min(e, 48): 424 for 1 s down to 1 for 48 s or more.
std::uint16_t timerValueFor(int elapsed);

}  // namespace setup
