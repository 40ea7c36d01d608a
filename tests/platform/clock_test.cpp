// SPDX-License-Identifier: MIT
// The monotonic clock's waits never end before their deadline, whether they
// spin (short) or sleep first (long), and a signal does not cut them short.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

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

extern "C" void ignoreAlarm(int) {}

TEST(MonotonicClock, ASignalDuringASleepingWaitDoesNotEndItEarly) {
  struct sigaction action {};
  action.sa_handler = ignoreAlarm;  // no SA_RESTART: the sleep returns EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  itimerval in10ms{};
  in10ms.it_value.tv_usec = 10'000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &in10ms, nullptr), 0);

  platform::MonotonicClock clock;
  constexpr std::uint64_t kSixtyMilliseconds = 480000;
  const std::uint64_t start = platform::monotonicNanoseconds();
  clock.wait(kSixtyMilliseconds);
  const std::uint64_t elapsed = platform::monotonicNanoseconds() - start;
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GE(elapsed, kSixtyMilliseconds * platform::kIterationNanoseconds);
}

}  // namespace
