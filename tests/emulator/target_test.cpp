// SPDX-License-Identifier: MIT
// The emulated adapter as the programs see it: port opening, status
// layouts, virtual time, LED time, the report and the trace.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/target/target.h"
#include "tests/emulator/bitbang.h"
#include "tests/emulator/sigrok.h"
#include "tests/support/harness.h"

namespace {

using emulator::Target;
using emulator::TargetOptions;
using emutest::BitBang;
using emutest::kMs;
using emutest::kUs;

TEST(Ports, OnlyTheTargetsAddressOpens) {
  Target target{TargetOptions{emulator::ChipType::at90s2313, emulator::Profile::volts5, 0x0278}};
  EXPECT_NE(target.ports().open(0x0278).port, nullptr);
  for (const std::uint16_t other : {std::uint16_t{0x0378}, std::uint16_t{0x03BC}, std::uint16_t{0x0040}}) {
    const auto opening = target.ports().open(other);
    EXPECT_EQ(opening.port, nullptr);
    EXPECT_FALSE(opening.failure.empty());
  }
}

struct LayoutCase {
  std::string name;
  std::uint16_t data;
  std::uint16_t status;
  std::uint8_t misoHigh;
  std::uint8_t misoLow;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class StatusLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(StatusLayout, StatusBitIsNotMisoAndOtherBitsReadOne) {
  const LayoutCase& c = GetParam();
  Target target{TargetOptions{emulator::ChipType::at90s2313, emulator::Profile::volts5, c.data}};
  auto port = target.ports().open(c.data).port;
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->read(c.status), c.misoHigh);
  // Enter programming and clock in AC 53 00 with MOSI low for byte 3's MSB:
  // the 0x53 echo's first bit (0) is on MISO during byte 3.
  BitBang pins(target, c.data);
  pins.enterProgramming();
  pins.transfer(0xAC);
  pins.transfer(0x53);
  EXPECT_EQ(port->read(c.status), c.misoLow);
  port->write(c.data, 0x5A);
  EXPECT_EQ(port->read(c.data), 0xFF) << "the data register is not read, as on the real port";
  EXPECT_EQ(port->read(static_cast<std::uint16_t>(c.status + 1)), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Layouts, StatusLayout,
                         testing::Values(LayoutCase{"pcAt", 0x0378, 0x0379, 0x7F, 0xFF},
                                         LayoutCase{"pc98", 0x0040, 0x0042, 0xFB, 0xFF}),
                         testsupport::CaseName{});

TEST(VirtualTime, AdvancesByWaitsAndAFixedCostPerAccess) {
  Target target;
  auto port = target.ports().open(0x0378).port;
  target.clock().wait(8);
  EXPECT_EQ(target.nowNanoseconds(), 1000U);
  port->write(0x0378, 0x01);
  port->read(0x0379);
  EXPECT_EQ(target.nowNanoseconds(), 1000U + 2 * Target::kAccessNanoseconds);
}

TEST(LedTime, AccumulatesWhileBitFourIsSetAndTheEndStateIsReported) {
  Target target;
  auto port = target.ports().open(0x0378).port;
  port->write(0x0378, 0x34);
  target.clock().wait(8'000'000);  // 1 s
  port->write(0x0378, 0x24);
  target.clock().wait(8'000'000);
  port->write(0x0378, 0x10);
  target.clock().wait(4'000'000);
  auto report = target.report();
  EXPECT_EQ(report.ledOnNanoseconds, 1'500'000'000U + Target::kAccessNanoseconds);
  EXPECT_TRUE(report.ledOn);
  EXPECT_TRUE(report.resetHeld);
  EXPECT_EQ(report.dataRegister, 0x10);
  port->write(0x0378, 0x24);
  report = target.report();
  EXPECT_FALSE(report.ledOn);
  EXPECT_FALSE(report.resetHeld);
  EXPECT_EQ(report.dataRegister, 0x24);
  EXPECT_EQ(report.ledOnNanoseconds, 1'500'000'000U + 2 * Target::kAccessNanoseconds);
}

TEST(Report, KeyValueLines) {
  emulator::Report report;
  report.chip = emulator::ChipType::at90s1200;
  report.programmingEnables = 2;
  report.flashWrites = 5;
  report.signatureReads = 3;
  report.ignoredInstructions = 1;
  report.breachCount = 3;
  report.breaches = {{emulator::BreachKind::busyWrite, 1'500'000'000, "instruction started early"},
                     {emulator::BreachKind::clockLowTooShort, 2'000'000'125, "SCK low"}};
  report.ledOnNanoseconds = 2'345'600'000;
  report.dataRegister = 0x24;
  EXPECT_EQ(emulator::formatReport(report),
            "chip: AT90S1200\n"
            "programming-enables: 2\n"
            "chip-erases: 0\n"
            "flash-writes: 5\n"
            "flash-reads: 0\n"
            "eeprom-writes: 0\n"
            "eeprom-reads: 0\n"
            "lock-writes: 0\n"
            "signature-reads: 3\n"
            "ignored-instructions: 1\n"
            "timing-breaches: 3\n"
            "breach: 1.500000000 s busy-write: instruction started early\n"
            "breach: 2.000000125 s clock-low-too-short: SCK low\n"
            "breaches-not-listed: 1\n"
            "led-on-seconds: 2.346\n"
            "data-register: 0x24\n"
            "reset: released\n"
            "led: off\n");
}

TEST(Report, KeepsTheFirstBreachesAndCountsAll) {
  Target target;
  BitBang pins(target);
  pins.halfPeriod = 0;  // every SCK level one access long: two breaches a bit
  pins.enterProgramming();
  pins.instruction(0xAC, 0x53, 0x00, 0x00);
  const auto report = target.report();
  EXPECT_EQ(report.breachCount, 63U) << "the first rising edge follows a long low";
  EXPECT_EQ(report.breaches.size(), 63U);
  pins.instruction(0xAC, 0x53, 0x00, 0x00);
  EXPECT_EQ(target.report().breachCount, 127U);
  EXPECT_EQ(target.report().breaches.size(), 64U);
  EXPECT_NE(emulator::formatReport(target.report()).find("breaches-not-listed: 63\n"),
            std::string::npos);
}

TEST(Report, MarginLinesOnlyForTheRulesThatApplied) {
  emulator::Report report;
  report.margins.enable = 40'000'125;
  report.margins.busyWrite = -989'750;
  report.margins.clockHigh = 9'750;
  const std::string text = emulator::formatReport(report);
  EXPECT_NE(text.find("timing-breaches: 0\n"
                      "margin-enable-ms: 40.000\n"
                      "margin-busy-write-ms: -0.990\n"
                      "margin-clock-high-ns: 9750\n"
                      "led-on-seconds: 0.000\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("margin-busy-erase"), std::string::npos);
  EXPECT_EQ(text.find("margin-clock-low"), std::string::npos);
  EXPECT_EQ(emulator::formatReport(Target().report()).find("margin-"), std::string::npos)
      << "no rule applies before any instruction";
}

// Each margin is the smallest seen for its rule, measured against the chip's
// times (AT90S2313, 5 V: enable 20 ms, write 4 ms, erase 8 ms, SCK levels
// more than 500 ns); a polling read during a write does not count.
TEST(Margins, AreTheSmallestSeenForEachRule) {
  Target target;
  BitBang pins(target);
  pins.halfPeriod = 10 * kUs;
  // The next instruction's first rising edge: MOSI set, half a period, SCK up.
  const auto nextStart = [&] { return target.nowNanoseconds() + 2 * Target::kAccessNanoseconds + pins.halfPeriod; };
  pins.set(0x00);
  pins.resetLow();
  const std::uint64_t resetLow = target.nowNanoseconds();
  pins.wait(21 * kMs);
  const std::int64_t enable = static_cast<std::int64_t>(nextStart() - resetLow - 20 * kMs);
  ASSERT_EQ(pins.enable(), 0x53);

  pins.instruction(0x40, 0x00, 0x00, 0x12);
  std::uint64_t busyFrom = target.nowNanoseconds();
  pins.wait(6 * kMs);
  const std::int64_t roomy = static_cast<std::int64_t>(nextStart() - busyFrom - 4 * kMs);
  pins.readFlash(0);

  pins.instruction(0x40, 0x00, 0x01, 0x34);
  busyFrom = target.nowNanoseconds();
  EXPECT_EQ(pins.readFlash(2), 0x7F) << "polling";
  pins.wait(4 * kMs);
  const std::int64_t tight = static_cast<std::int64_t>(nextStart() - busyFrom - 4 * kMs);
  EXPECT_EQ(pins.readFlash(2), 0x34);

  pins.instruction(0xAC, 0x80, 0x00, 0x00);
  busyFrom = target.nowNanoseconds();
  pins.wait(9 * kMs);
  const std::int64_t erase = static_cast<std::int64_t>(nextStart() - busyFrom - 8 * kMs);
  pins.signature(0);

  const auto report = target.report();
  EXPECT_EQ(report.breachCount, 0U) << emulator::formatReport(report);
  EXPECT_EQ(report.margins.enable, enable);
  EXPECT_EQ(enable, 1'010'250);
  ASSERT_LT(tight, roomy);
  EXPECT_GT(tight, 0);
  EXPECT_EQ(report.margins.busyWrite, tight);
  EXPECT_EQ(report.margins.busyErase, erase);
  // SCK high: half a period and two accesses (MISO read, SCK down); low:
  // MOSI set, half a period, SCK up.
  EXPECT_EQ(report.margins.clockHigh, 10'250 - 500);
  EXPECT_EQ(report.margins.clockLow, 10'250 - 500);
}

// The programs' own timing at their default settings: bitDelay 12.5 us per
// SCK half period, 60 ms settling after power-up, enable and erase, 12 ms
// after each write, a RESET pulse between passes.
TEST(DefaultTiming, AWholeProgrammingSessionHasNoBreaches) {
  Target target;
  BitBang pins(target);
  pins.halfPeriod = 12'500;
  const auto powerUp = [&] {
    pins.set(0x2C);
    pins.wait(60 * kMs);
    pins.set(0x24);
    pins.wait(12'500);
    pins.set(0x10);
    pins.wait(60 * kMs);
  };
  const auto enable = [&] {
    pins.instruction(0xAC, 0x53, 0x00, 0x00);
    pins.wait(60 * kMs);
  };
  powerUp();
  enable();
  pins.instruction(0xAC, 0x80, 0x00, 0x00);
  pins.wait(60 * kMs);
  powerUp();
  enable();
  for (std::uint16_t word = 0; word < 16; ++word) {
    for (const std::uint8_t op : {std::uint8_t{0x40}, std::uint8_t{0x48}}) {
      pins.instruction(op, 0x00, static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word));
      pins.wait(12 * kMs);
    }
  }
  pins.instruction(0xC0, 0x00, 0x7F, 0x42);
  pins.wait(12 * kMs);
  powerUp();
  enable();
  EXPECT_EQ(pins.instruction(0x28, 0x00, 0x0F, 0x00)[3], 0x0F);
  EXPECT_EQ(pins.instruction(0xA0, 0x00, 0x7F, 0x00)[3], 0x42);
  pins.instruction(0xAC, 0xF9, 0x00, 0x00);
  pins.set(0x24);
  const auto report = target.report();
  EXPECT_EQ(report.breachCount, 0U) << emulator::formatReport(report);
  EXPECT_EQ(report.programmingEnables, 3U);
  EXPECT_EQ(report.chipErases, 1U);
  EXPECT_EQ(report.flashWrites, 32U);
  EXPECT_EQ(report.lockWrites, 1U);
  EXPECT_EQ(report.ignoredInstructions, 0U);
  EXPECT_EQ(target.memory().lockMode, 3);
}

TEST(Trace, SigrokDecodesASignatureRead) {
  if (!emutest::haveSigrok()) KORNWICK_CANNOT_RUN("sigrok-cli is not installed");
  testsupport::TempFolder folder;
  Target target{TargetOptions{emulator::ChipType::at90s1200}};
  target.startTrace();
  BitBang pins(target);
  pins.enterProgramming();
  pins.enable();
  for (std::uint8_t i = 0; i < 3; ++i) pins.signature(i);
  pins.resetHigh();
  const std::string path = (folder.path() / "signature.vcd").string();
  {
    std::ofstream out(path);
    target.writeTrace(out);
  }
  EXPECT_EQ(emutest::decodeSpi(path, "mosi"),
            (std::vector<int>{0xAC, 0x53, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x30, 0x00, 0x01,
                              0x00, 0x30, 0x00, 0x02, 0x00}));
  EXPECT_EQ(emutest::decodeSpi(path, "miso"),
            (std::vector<int>{0xFF, 0xFF, 0x53, 0x00, 0x00, 0x30, 0x00, 0x1E, 0x00, 0x30, 0x00,
                              0x90, 0x00, 0x30, 0x00, 0x01}));
}

TEST(Trace, NamesEveryLineByRole) {
  Target target;
  target.startTrace();
  auto port = target.ports().open(0x0378).port;
  target.clock().wait(8);
  port->write(0x0378, 0x10);
  std::ostringstream out;
  target.writeTrace(out);
  const std::string vcd = out.str();
  EXPECT_NE(vcd.find("$timescale 1ns $end"), std::string::npos);
  for (const char* name : {"MOSI", "SCK", "RESET", "LED", "MISO", "D2", "D3", "D5", "D6", "D7"}) {
    EXPECT_NE(vcd.find(std::string(" ") + name + " $end"), std::string::npos) << name;
  }
  // RESET (#) falls and LED ($) lights at 1000 + 125 ns.
  EXPECT_NE(vcd.find("#1125\n0#\n1$\n"), std::string::npos) << vcd;
}

}  // namespace
