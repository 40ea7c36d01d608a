// SPDX-License-Identifier: MIT
// Iteration counts of the delay units and the port output's release.
#include <gtest/gtest.h>

#include "common/delays.h"
#include "common/adapter_hold.h"
#include "platform/adapters/parallel_pins.h"
#include "tests/support/harness.h"

namespace {

struct DelayCase {
  const char* name;
  std::uint16_t timerBase;
  std::int16_t fineCount;
  std::uint64_t fine, coarse, bit, step, settle;
};

class DelayCases : public testing::TestWithParam<DelayCase> {};

TEST_P(DelayCases, EachUnitWaitsItsIterations) {
  const DelayCase& c = GetParam();
  common::TimingCounts timing{c.timerBase, c.fineCount};
  testsupport::CountingClock clock;
  common::Delays delays(timing, clock);
  const common::DelayIterations units = common::delayIterations(timing);
  EXPECT_EQ(units.fineTick, c.fine);
  EXPECT_EQ(units.coarseTick, c.coarse);
  delays.bitDelay();
  delays.stepDelay();
  delays.settleDelay();
  EXPECT_EQ(clock.waits, (std::vector<std::uint64_t>{c.bit, c.step, c.settle}));
}

INSTANTIATE_TEST_SUITE_P(
    Timers, DelayCases,
    testing::Values(DelayCase{"Default", 200, 20, 20, 800, 100, 9600, 480000},
                    DelayCase{"BelowTen", 7, 1, 1, 28, 5, 336, 16800},
                    DelayCase{"Zero", 0, 1, 1, 0, 5, 0, 0},
                    DelayCase{"AboveSignedRange", 40000, 4000, 4000, 160000, 20000, 1920000,
                              96000000},
                    DelayCase{"Largest", 65535, 6553, 6553, 262140, 32765, 3145680, 157284000},
                    DelayCase{"NegativeFineCountCountsNothing", 200, -5, 0, 800, 0, 9600,
                              480000}),
    testsupport::CaseName{});

TEST(Delays, RepeatedUnitsFollowTheSettingsInForce) {
  common::TimingCounts timing;
  testsupport::CountingClock clock;
  common::Delays delays(timing, clock);
  delays.settleDelays(20);
  timing.timerBase = 100;
  delays.stepDelays(10);
  delays.coarseTicks(100000);
  EXPECT_EQ(clock.waits, (std::vector<std::uint64_t>{20 * 480000ULL, 10 * 4800ULL,
                                                     100000ULL * 400}));
}

TEST(PortOutput, ReleaseLeavesTheAdapterIdleAndSettles) {
  common::TimingCounts timing;
  testsupport::CountingClock clock;
  common::Delays delays(timing, clock);
  testsupport::RecordingPortAccess ports;
  platform::ParallelPortAdapter adapters(ports);
  common::HeldAdapter held = common::openAdapter(adapters, 0x0278, delays);
  ASSERT_TRUE(held.link);
  held.link->enterProgramming();
  common::releaseChip(*held.link, delays);
  ASSERT_EQ(ports.events.size(), 3U);
  EXPECT_EQ(ports.events[2], (testsupport::PortEvent{testsupport::PortEvent::Kind::write,
                                                     0x0278, 0x24}));
  EXPECT_EQ(clock.waits, (std::vector<std::uint64_t>{480000}));
}

}  // namespace
