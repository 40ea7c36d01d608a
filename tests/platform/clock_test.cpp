// The monotonic clock's waits never end before their deadline, whether they
// spin (short) or sleep first (long).
#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

TEST(MonotonicClock, WaitsAreNeverShorterThanNominal) {
  platform::MonotonicClock clock;
  // 12.5 us, 1.2 ms and 60 ms: the bit, step and settle delays at T = 200.
  for (const std::uint64_t iterations : {0ULL, 1ULL, 100ULL, 9600ULL, 480000ULL}) {
    for (int repeat = 0; repeat < 5; ++repeat) {
      const std::uint64_t start = platform::monotonicNanoseconds();
      clock.wait(iterations);
      const std::uint64_t elapsed = platform::monotonicNanoseconds() - start;
      EXPECT_GE(elapsed, iterations * platform::kIterationNanoseconds) << iterations;
    }
  }
}

}  // namespace
