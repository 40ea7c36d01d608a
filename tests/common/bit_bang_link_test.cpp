// SPDX-License-Identifier: MIT
// The engine playing its steps over real pins backends: over GPIO lines it
// leaves out the changes that move no line, inverted lines included, and the
// chip still hears every byte; over pins that count every write it makes
// every change, repeats included.
#include "common/bit_bang_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gpio_port.h"
#include "tests/support/fake_gpio_chip.h"

namespace {

using testsupport::FakeGpioChip;

constexpr std::uint32_t kMosi = 10, kSck = 11, kMiso = 9, kReset = 25, kLed = 24;

class NoWait final : public platform::Clock {
 public:
  void wait(std::uint64_t) override {}
};

// The bytes a chip takes in on the lines: MOSI at each rise of SCK, with
// the lines' physical levels read through their inversion.
std::vector<std::uint8_t> heardOnLines(const std::vector<FakeGpioChip::Levels>& writes, bool inverted) {
  std::vector<std::uint8_t> bytes;
  bool sckBefore = false;
  int bits = 0;
  std::uint8_t byte = 0;
  for (const FakeGpioChip::Levels& w : writes) {
    const bool sck = w.at(kSck) != inverted;
    const bool mosi = w.at(kMosi) != inverted;
    if (sck && !sckBefore) {
      byte = static_cast<std::uint8_t>((byte << 1) | (mosi ? 1 : 0));
      if (++bits == 8) {
        bytes.push_back(byte);
        bits = 0;
      }
    }
    sckBefore = sck;
  }
  return bytes;
}

class EngineOnGpio : public testing::TestWithParam<bool> {};

TEST_P(EngineOnGpio, LeavesOutChangesThatMoveNoLine) {
  const bool inverted = GetParam();
  FakeGpioChip chip;
  chip.inputLevel = [&](std::uint32_t offset) {
    // The chip answers 0x5A, one bit at each read (MSB first; the fake
    // counts the read before it asks), through the line's inversion.
    static constexpr std::uint8_t kAnswer = 0x5A;
    const bool bit = ((kAnswer >> (7 - (chip.reads - 1) % 8)) & 1) != 0;
    return offset == kMiso && (bit != inverted);
  };
  platform::GpioAdapterAccess access({"/dev/gpiochip0", {kMosi, inverted}, {kSck, inverted},
                                      {kMiso, inverted}, {kReset, false}, platform::GpioLine{kLed, false}},
                                     "kornwick", chip);
  platform::AdapterOpening opened = access.open(0x0378);
  ASSERT_TRUE(opened.pins) << opened.failure;
  NoWait clock;
  common::TimingCounts timing;
  common::Delays delays(timing, clock);
  common::BitBangLink link(std::move(opened.pins), delays);

  link.release();
  link.release();  // already idle: nothing to set
  link.enterProgramming();
  EXPECT_EQ(chip.writes.size(), 2U);
  EXPECT_EQ(link.transfer({{0xAC, 0x53, 0x00, 0x00}, false}), 0xFF);
  EXPECT_EQ(link.transfer({{0x30, 0x00, 0x01, 0x00}, true}), 0x5A);
  EXPECT_EQ(chip.reads, 8);
  for (std::size_t i = 1; i < chip.writes.size(); ++i) {
    EXPECT_NE(chip.writes[i], chip.writes[i - 1]) << "set " << i << " repeats the one before";
  }
  EXPECT_EQ(heardOnLines(chip.writes, inverted),
            (std::vector<std::uint8_t>{0xAC, 0x53, 0x00, 0x00, 0x30, 0x00, 0x01, 0x00}));
}

INSTANTIATE_TEST_SUITE_P(Lines, EngineOnGpio, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Inverted" : "Plain"; });

// Pins that keep the default: every change counts.
class CountingPins final : public platform::AdapterPins {
 public:
  explicit CountingPins(std::vector<platform::PinLevels>& sets) : sets_(sets) {}
  void set(const platform::PinLevels& levels) override { sets_.push_back(levels); }
  bool miso() override { return false; }

 private:
  std::vector<platform::PinLevels>& sets_;
};

TEST(EngineOnCountingPins, MakesEveryChangeRepeatsIncluded) {
  std::vector<platform::PinLevels> sets;
  NoWait clock;
  common::TimingCounts timing;
  common::Delays delays(timing, clock);
  common::BitBangLink link(std::make_unique<CountingPins>(sets), delays);
  link.release();
  link.release();
  link.enterProgramming();
  link.transfer({{0x00, 0x00, 0x00, 0x00}, false});
  const platform::PinSteps steps =
      platform::instructionSteps({{0x00, 0x00, 0x00, 0x00}, false}, platform::kProgrammingPins);
  ASSERT_EQ(sets.size(), 3 + steps.steps().size());
  EXPECT_EQ(sets[0], sets[1]);
  // A zero byte sets MOSI low where it already is: still written.
  EXPECT_EQ(sets[3 + 2], sets[3 + 1]);
}

}  // namespace
