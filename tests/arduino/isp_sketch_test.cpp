// SPDX-License-Identifier: MIT
// The emulated ISP sketch on its own: its boot, each command's answer as
// the sketch gives it (unknown ones too), the pacing of the line, the RESET
// sequence and SPI it drives the chip with, its LEDs and its restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/adapters/isp_sketch.h"
#include "tests/support/emulated_arduino.h"
#include "tests/support/harness.h"

namespace {

using emulator::arduino::SketchLed;
using emulator::arduino::byteNanoseconds;

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kByte = byteNanoseconds(19200);  // 520.9 µs
constexpr std::uint64_t kRunning = 1940 * kMs;           // bootloader and setup()

struct Uno {
  Uno() {
    arduino.chip.setTrace(
        [](void* context, const emulator::TraceEvent& e) {
          static_cast<Uno*>(context)->trace.push_back(e);
        },
        this);
    arduino.sketch.restart(0);
  }
  // Sends at `at` and collects every answer byte that has come by `until`.
  std::string exchange(const std::string& bytes, std::uint64_t at, std::uint64_t until) {
    arduino.sketch.hostSends(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), at);
    std::string got;
    while (arduino.sketch.answerPending() && arduino.sketch.nextAnswerAt() <= until) {
      last = arduino.sketch.nextAnswerAt();
      got += static_cast<char>(arduino.sketch.takeAnswer());
    }
    return got;
  }
  std::string ask(const std::string& bytes) {
    now = std::max(now, last) + 1 * kMs;
    const std::string got = exchange(bytes, now, now + 2000 * kMs);
    now = std::max(now, last);
    return got;
  }
  testsupport::EmulatedArduino arduino;
  std::vector<emulator::TraceEvent> trace;
  std::uint64_t now = kRunning;
  std::uint64_t last = 0;
};

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s += static_cast<char>(v);
  return s;
}

struct AnswerCase {
  const char* name;
  std::string sent;
  std::string answer;
  bool errorLed;
};

class SketchAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(SketchAnswers, AsTheSketchAnswers) {
  const AnswerCase& c = GetParam();
  Uno uno;
  EXPECT_EQ(uno.ask(c.sent), c.answer);
  EXPECT_EQ(uno.arduino.sketch.ledLit(SketchLed::error), c.errorLed);
  // Whatever the command was, the sketch reads the next one.
  EXPECT_EQ(uno.ask("0 "), "\x14\x10");
  EXPECT_FALSE(uno.arduino.sketch.ledLit(SketchLed::error));  // GET_SYNC clears it
}

const std::string kSetDevice = "B" + std::string(20, '\0') + " ";

INSTANTIATE_TEST_SUITE_P(
    Commands, SketchAnswers,
    testing::Values(
        AnswerCase{"GetSync", "0 ", "\x14\x10", false},
        AnswerCase{"SignOn", "1 ", "\x14" "AVR ISP\x10", false},
        AnswerCase{"HardwareVersion", bytes({'A', 0x80, ' '}), "\x14\x02\x10", false},
        AnswerCase{"SoftwareMajor", bytes({'A', 0x81, ' '}), "\x14\x01\x10", false},
        AnswerCase{"SoftwareMinor", bytes({'A', 0x82, ' '}), "\x14\x12\x10", false},
        AnswerCase{"ProgrammerType", bytes({'A', 0x93, ' '}), "\x14S\x10", false},
        AnswerCase{"OtherParameter", bytes({'A', 0x98, ' '}), bytes({0x14, 0x00, 0x10}), false},
        AnswerCase{"SetDevice", kSetDevice, "\x14\x10", false},
        AnswerCase{"SetDeviceExtended", "E" + std::string(5, '\x01') + " ", "\x14\x10", false},
        AnswerCase{"LoadAddress", bytes({'U', 0x10, 0x00, ' '}), "\x14\x10", false},
        AnswerCase{"ProgramFlashIgnored", bytes({0x60, 0x01, 0x02, ' '}), "\x14\x10", false},
        AnswerCase{"ProgramDataIgnored", bytes({0x61, 0x01, ' '}), "\x14\x10", false},
        AnswerCase{"LeaveWhenIdle", "Q ", "\x14\x10", false},
        AnswerCase{"Unknown", "X ", "\x12", true},
        AnswerCase{"UnknownWithoutEnd", "XY", "\x15", true},
        AnswerCase{"LoneEnd", " ", "\x15", true},
        AnswerCase{"GetSyncWithoutEnd", "0!", "\x15", true},
        AnswerCase{"SignOnWithoutEnd", "1!", "\x15", true},
        AnswerCase{"ProgramPageOtherMemory", bytes({0x64, 0x00, 0x02, 'X'}), "\x11", false},
        AnswerCase{"EepromPageTooLong", bytes({0x64, 0x00, 0x02, 'E', ' '}), "\x14\x11", true}),
    testsupport::CaseName{});

TEST(Sketch, BytesToTheBootloaderAreLostThenSetupKeepsThem) {
  Uno uno;
  // During the bootloader (1.4 s): lost.
  EXPECT_EQ(uno.exchange("0 ", 100 * kMs, 3000 * kMs), "");
  EXPECT_EQ(uno.arduino.sketchState.counts.lostBytes, 2U);
  // During setup()'s blinks: kept, answered when loop() runs.
  EXPECT_EQ(uno.exchange("0 ", 1700 * kMs, 3000 * kMs), "\x14\x10");
  EXPECT_EQ(uno.last, kRunning + 2 * kByte);
}

TEST(Sketch, LineIsPacedAtTheBaudRateBothWays) {
  Uno uno;
  const std::uint64_t at = 3000 * kMs;
  // Two bytes in, then INSYNC, AVR ISP and OK out: 2 + 9 byte times.
  EXPECT_EQ(uno.exchange("1 ", at, at + 100 * kMs), "\x14" "AVR ISP\x10");
  EXPECT_EQ(uno.last, at + 11 * kByte);
  // At 115200 the Uno, still at 19200, hears nothing.
  uno.arduino.sketch.setLineBaud(115200);
  EXPECT_EQ(uno.exchange("0 ", at + 200 * kMs, at + 400 * kMs), "");
}

TEST(Sketch, EnterGivesTheResetPulseAndItsOwnEnable) {
  Uno uno;
  const std::uint64_t at = uno.now;
  uno.trace.clear();
  EXPECT_EQ(uno.ask("P "), "\x14\x10");
  ASSERT_GE(uno.trace.size(), 3U);
  // RESET low (bit 4), up for 100 µs after 20 ms, low again.
  EXPECT_EQ(uno.trace[0].data & 0x10, 0x10);
  EXPECT_EQ(uno.trace[1].data & 0x10, 0);
  EXPECT_EQ(uno.trace[2].data & 0x10, 0x10);
  EXPECT_EQ(uno.trace[1].time - uno.trace[0].time, 20 * kMs);
  EXPECT_EQ(uno.trace[2].time - uno.trace[1].time, 100'000U);
  const emulator::Report report = uno.arduino.report(uno.now);
  EXPECT_EQ(report.programmingEnables, 1U);
  EXPECT_EQ(report.breachCount, 0U);
  // The answer comes after the 70 ms of the sequence.
  EXPECT_GT(uno.last, at + 1 * kMs + 70 * kMs);
  EXPECT_TRUE(uno.arduino.sketch.ledLit(SketchLed::programming));
  EXPECT_TRUE(uno.arduino.chipState.stats.ledLit);

  // A second 'P' while programming: no pulse.
  uno.trace.clear();
  EXPECT_EQ(uno.ask("P "), "\x14\x10");
  EXPECT_TRUE(uno.trace.empty());
  // 'Q': every pin released, the LED off.
  EXPECT_EQ(uno.ask("Q "), "\x14\x10");
  EXPECT_FALSE(uno.arduino.chipState.resetLow);
  EXPECT_EQ(uno.arduino.chipState.data, 0);
  EXPECT_FALSE(uno.arduino.sketch.ledLit(SketchLed::programming));
  EXPECT_FALSE(uno.arduino.chipState.stats.ledLit);
}

TEST(Sketch, UniversalCarriesOneInstructionAt125Kilohertz) {
  Uno uno;
  uno.ask("P ");
  uno.trace.clear();
  EXPECT_EQ(uno.ask(bytes({'V', 0x30, 0x00, 0x01, 0x00, ' '})), "\x14\x91\x10");
  // 32 rising edges, SCK 4 µs high and at least 4 µs low.
  std::size_t rises = 0;
  bool high = false;
  std::uint64_t since = 0;
  for (const emulator::TraceEvent& e : uno.trace) {
    const bool sck = (e.data & 0x02) != 0;
    if (sck == high) continue;
    if (sck && ++rises > 1) {
      EXPECT_GE(e.time - since, 4000U);
    } else if (!sck) {
      EXPECT_EQ(e.time - since, 4000U);
    }
    high = sck;
    since = e.time;
  }
  EXPECT_EQ(rises, 32U);
  EXPECT_EQ(uno.arduino.sketchState.counts.universals, 1U);
  EXPECT_EQ(uno.ask("u "), bytes({0x14, 0x1E, 0x91, 0x01, 0x10}));
}

TEST(Sketch, UniversalOutsideProgrammingHangsUntilARestart) {
  Uno uno;
  EXPECT_EQ(uno.ask(bytes({'V', 0x30, 0x00, 0x00, 0x00, ' '})), "");
  EXPECT_EQ(uno.ask("0 "), "");
  uno.arduino.sketch.restart(uno.now);
  uno.now += kRunning;
  EXPECT_EQ(uno.ask("0 "), "\x14\x10");
}

TEST(Sketch, PagesOfFlashAndEeprom) {
  Uno uno;
  uno.arduino.chipState.timing.writeBusy = 0;  // the sketch waits for no write
  std::string setDevice(20, '\0');
  setDevice[15] = static_cast<char>(128);  // EEPROM size 128
  EXPECT_EQ(uno.ask("B" + setDevice + " "), "\x14\x10");
  EXPECT_EQ(uno.ask("P "), "\x14\x10");
  EXPECT_EQ(uno.ask(bytes({'U', 0x02, 0x00, ' '})), "\x14\x10");  // word 2
  EXPECT_EQ(uno.ask(bytes({0x64, 0x00, 0x04, 'F', 0x11, 0x22, 0x33, 0x44, ' '})), "\x14\x10");
  EXPECT_EQ(uno.arduino.memory.flash[4], 0x11);
  EXPECT_EQ(uno.arduino.memory.flash[5], 0x22);
  EXPECT_EQ(uno.arduino.memory.flash[7], 0x44);
  EXPECT_EQ(uno.ask(bytes({'U', 0x02, 0x00, ' '})), "\x14\x10");
  EXPECT_EQ(uno.ask(bytes({0x74, 0x00, 0x04, 'F', ' '})), "\x14\x11\x22\x33\x44\x10");

  // EEPROM bytes go at byte address 2 x here, 45 ms apart.
  EXPECT_EQ(uno.ask(bytes({'U', 0x03, 0x00, ' '})), "\x14\x10");
  const std::uint64_t before = uno.now;
  EXPECT_EQ(uno.ask(bytes({0x64, 0x00, 0x02, 'E', 0xA5, 0x5A, ' '})), "\x14\x10");
  EXPECT_GT(uno.now - before, 90 * kMs);
  EXPECT_EQ(uno.arduino.memory.eeprom[6], 0xA5);
  EXPECT_EQ(uno.arduino.memory.eeprom[7], 0x5A);
  EXPECT_EQ(uno.ask(bytes({0x74, 0x00, 0x02, 'E', ' '})), "\x14\xA5\x5A\x10");
  EXPECT_EQ(uno.ask(bytes({0x74, 0x00, 0x02, 'X', ' '})), "\x14\x11");
}

TEST(Sketch, ProgrammingLedFlickersForEachPageCommitAndEepromChunk) {
  Uno uno;
  uno.arduino.chipState.timing.writeBusy = 0;
  uno.ask("P ");
  const auto lightings = [&uno] {
    return uno.arduino.sketchState.leds[static_cast<std::size_t>(SketchLed::programming)].lightings;
  };
  const std::uint32_t before = lightings();
  // No page size set: each word is its own page, committed, 30 ms apart.
  const std::uint64_t at = uno.now;
  EXPECT_EQ(uno.ask(bytes({0x64, 0x00, 0x04, 'F', 0x11, 0x22, 0x33, 0x44, ' '})), "\x14\x10");
  EXPECT_EQ(lightings(), before + 2);
  EXPECT_GT(uno.now - at, 60 * kMs);
  std::string setDevice(20, '\0');
  setDevice[15] = 64;
  uno.ask("B" + setDevice + " ");
  uno.ask(bytes({0x64, 0x00, 0x01, 'E', 0x77, ' '}));
  EXPECT_EQ(lightings(), before + 3);
  EXPECT_TRUE(uno.arduino.sketch.ledLit(SketchLed::programming));
}

TEST(Sketch, FlashPagesBackToBackBreakTheBusyRule) {
  Uno uno;
  uno.ask("P ");
  uno.ask(bytes({0x64, 0x00, 0x02, 'F', 0x11, 0x22, ' '}));
  EXPECT_GT(uno.arduino.report(uno.now).breachCount, 0U);
}

TEST(Sketch, RestartReleasesTheChipAndForgetsProgramming) {
  Uno uno;
  uno.ask("P ");
  uno.ask("X ");
  ASSERT_TRUE(uno.arduino.chipState.resetLow);
  ASSERT_TRUE(uno.arduino.sketch.ledLit(SketchLed::error));
  uno.arduino.sketch.restart(uno.now);
  EXPECT_FALSE(uno.arduino.chipState.resetLow);
  EXPECT_FALSE(uno.arduino.sketch.ledLit(SketchLed::programming));
  EXPECT_FALSE(uno.arduino.sketch.ledLit(SketchLed::error));
  EXPECT_FALSE(uno.arduino.sketchState.pmode);
  EXPECT_EQ(uno.arduino.sketchState.counts.restarts, 2U);
  // The next 'P' pulses RESET again.
  uno.now += kRunning;
  uno.trace.clear();
  uno.ask("P ");
  EXPECT_FALSE(uno.trace.empty());
}

TEST(Sketch, LedsCountSetupsBlinksAndTheHeartbeat) {
  Uno uno;
  const std::uint64_t at = kRunning + 1000 * kMs;
  // Each LED blinks three times for 30 ms in setup(); the heartbeat glows
  // from loop() on.
  EXPECT_EQ(uno.arduino.sketch.ledNanoseconds(SketchLed::programming, at), 90 * kMs);
  EXPECT_EQ(uno.arduino.sketch.ledNanoseconds(SketchLed::error, at), 90 * kMs);
  EXPECT_EQ(uno.arduino.sketch.ledNanoseconds(SketchLed::heartbeat, at), 1090 * kMs);
  // A restart in the middle of setup() keeps what had been lit.
  uno.arduino.sketch.restart(kRunning + 1000 * kMs);
  const std::uint64_t midSetup = kRunning + 1000 * kMs + 1400 * kMs + 15 * kMs;
  uno.arduino.sketch.restart(midSetup);
  EXPECT_EQ(uno.arduino.sketch.ledNanoseconds(SketchLed::programming, midSetup + 5000 * kMs),
            (90 + 15 + 90) * kMs);
}

}  // namespace
