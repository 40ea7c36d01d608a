// SPDX-License-Identifier: MIT
// The emulated USBtinyISP firmware: on recording wires, POWERUP's levels,
// the bits of SPI and their clock from the period, what it answers while
// powered down, ECHO; on the chip model, the block requests and the polling
// that avrdude uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "emulator/adapters/usbtiny_firmware.h"
#include "emulator/target/target.h"

namespace {

using emulator::WireLevels;
using emulator::UsbtinyCall;

// Keeps every change of the wires with its time; MISO reads from a script.
struct Recorder final : emulator::FirmwareWires {
  struct Change {
    WireLevels pins;
    std::uint64_t at;
  };
  void set(const WireLevels& p) override { changes.push_back({p, now}); }
  bool miso() override {
    const bool level = ((misoBits >> (31 - misoRead % 32)) & 1U) != 0;
    ++misoRead;
    return level;
  }
  void elapse(std::uint64_t ns) override { now += ns; }
  std::vector<Change> changes;
  std::uint64_t now = 0;
  std::uint32_t misoBits = 0;
  unsigned misoRead = 0;
};

std::size_t call(emulator::UsbtinyState& s, emulator::FirmwareWires& w, UsbtinyCall c, std::uint16_t value = 0,
                 std::uint16_t index = 0, std::array<std::uint8_t, 8>* reply = nullptr, std::size_t length = 4) {
  std::array<std::uint8_t, 8> scratch{};
  std::array<std::uint8_t, 8>& r = reply != nullptr ? *reply : scratch;
  return emulator::usbtinyRequest(s, w, static_cast<std::uint8_t>(c), value, index, r.data(), length);
}

// POWERUP drives the level wIndex asks for, without a pulse; the LED lit.
// Two POWERUPs, RESET high then low, are avrdude's RESET pulse. POWERDOWN
// lets every line go.
TEST(UsbtinyFirmware, PowerUpDrivesResetAsAskedAndPowerDownLetsGo) {
  emulator::UsbtinyState s;
  Recorder w;
  EXPECT_EQ(call(s, w, UsbtinyCall::powerUp, 10, 0), 0U);
  ASSERT_EQ(w.changes.size(), 1U);
  EXPECT_TRUE(w.changes[0].pins.resetHeld);
  EXPECT_TRUE(w.changes[0].pins.led);
  EXPECT_FALSE(w.changes[0].pins.sck);
  EXPECT_FALSE(w.changes[0].pins.mosi);
  EXPECT_EQ(s.sckPeriod, 10);
  call(s, w, UsbtinyCall::powerUp, 10, 1);
  EXPECT_FALSE(w.changes.back().pins.resetHeld);
  EXPECT_TRUE(w.changes.back().pins.led);
  call(s, w, UsbtinyCall::powerUp, 0x0310, 0x0100);  // only the low bytes count
  EXPECT_TRUE(w.changes.back().pins.resetHeld);
  EXPECT_EQ(s.sckPeriod, 0x10);
  EXPECT_EQ(call(s, w, UsbtinyCall::powerDown), 0U);
  EXPECT_EQ(w.changes.back().pins.resetHeld, false);
  EXPECT_EQ(w.changes.back().pins.led, false);
  EXPECT_FALSE(s.powered);
  // The USB transfer's own time around each request.
  EXPECT_EQ(w.now, 4 * emulator::kUsbControlNanoseconds);
}

TEST(UsbtinyFirmware, SpiShiftsFourBytesMsbFirstAtThePeriodGiven) {
  emulator::UsbtinyState s;
  Recorder w;
  call(s, w, UsbtinyCall::powerUp, 25, 0);
  w.changes.clear();
  w.misoBits = 0x1E910100;
  std::array<std::uint8_t, 8> reply{};
  EXPECT_EQ(call(s, w, UsbtinyCall::spi, 0x53AC, 0x0201, &reply), 4U);
  EXPECT_EQ((std::array<std::uint8_t, 4>{reply[0], reply[1], reply[2], reply[3]}),
            (std::array<std::uint8_t, 4>{0x1E, 0x91, 0x01, 0x00}));
  // The bytes on MOSI at each rising edge, in order wValue low, high,
  // wIndex low, high; SCK high and low 12.5 us each (25 counts of 0.5 us),
  // RESET held throughout.
  std::uint32_t sent = 0;
  std::vector<std::uint64_t> rises;
  for (std::size_t i = 1; i < w.changes.size(); ++i) {
    EXPECT_TRUE(w.changes[i].pins.resetHeld);
    if (w.changes[i].pins.sck && !w.changes[i - 1].pins.sck) {
      sent = (sent << 1U) | (w.changes[i].pins.mosi ? 1U : 0U);
      rises.push_back(w.changes[i].at);
    }
  }
  EXPECT_EQ(sent, 0xAC530102U);
  ASSERT_EQ(rises.size(), 32U);
  EXPECT_EQ(rises[1] - rises[0], 25'000U);
  EXPECT_FALSE(w.changes.back().pins.sck);
  EXPECT_FALSE(w.changes.back().pins.mosi);
  EXPECT_EQ(s.spis, 1U);
}

TEST(UsbtinyFirmware, HalfPeriodIsTheDelayLoopsCount) {
  EXPECT_EQ(emulator::usbtinyHalfPeriod(1), 500U);
  EXPECT_EQ(emulator::usbtinyHalfPeriod(10), 5'000U);
  EXPECT_EQ(emulator::usbtinyHalfPeriod(250), 125'000U);
  EXPECT_EQ(emulator::usbtinyHalfPeriod(0), 128'000U);  // the loop counts 256
}

// Powered down, the firmware answers nothing but ECHO, POWERUP and the raw
// port requests, and touches no wire.
TEST(UsbtinyFirmware, PoweredDownItAnswersNothing) {
  emulator::UsbtinyState s;
  Recorder w;
  std::array<std::uint8_t, 8> reply{};
  for (const UsbtinyCall c : {UsbtinyCall::spi, UsbtinyCall::spi1, UsbtinyCall::pollBytes, UsbtinyCall::flashRead,
                              UsbtinyCall::eepromRead}) {
    EXPECT_EQ(call(s, w, c, 0x1234, 0x0010, &reply), 0U) << int(c);
  }
  const std::array<std::uint8_t, 2> data{1, 2};
  EXPECT_EQ(emulator::usbtinyWriteRequest(s, w, static_cast<std::uint8_t>(UsbtinyCall::flashWrite), 0, 0,
                                          data.data(), data.size()),
            2U);
  EXPECT_TRUE(w.changes.empty());
  EXPECT_EQ(s.ignored, 6U);
  EXPECT_EQ(s.poll1, 0);
  // ECHO gives the setup packet back.
  EXPECT_EQ(call(s, w, UsbtinyCall::echo, 0xBEEF, 0x1234, &reply, 8), 8U);
  EXPECT_EQ(reply, (std::array<std::uint8_t, 8>{0xC0, 0x00, 0xEF, 0xBE, 0x34, 0x12, 0x08, 0x00}));
  EXPECT_EQ(call(s, w, UsbtinyCall::read, 0, 0, &reply, 1), 1U);
  EXPECT_TRUE(w.changes.empty());
}

struct OnTarget final : emulator::FirmwareWires {
  explicit OnTarget(emulator::ChipType chip) : target({.chip = chip}) {}
  void set(const WireLevels& p) override { target.setPins(p); }
  bool miso() override { return target.miso(); }
  void elapse(std::uint64_t ns) override { target.elapse(ns); }
  emulator::Target target;
};

// The block requests as avrdude's usbtiny code sends them (POWERUP, its
// wait, Programming Enable by SPI, POLL_BYTES with the part's read-back
// values, writes with its 9 ms time, reads), on an AT90S2313: both memories
// written by byte address, with no breach, each byte read back until done.
TEST(UsbtinyFirmware, BlockRequestsProgramBothMemoriesWithoutABreach) {
  OnTarget w(emulator::ChipType::at90s2313);
  emulator::UsbtinyState s;
  std::array<std::uint8_t, 8> reply{};
  call(s, w, UsbtinyCall::powerUp, 10, 0);
  w.elapse(50'000'000);
  ASSERT_EQ(call(s, w, UsbtinyCall::spi, 0x53AC, 0, &reply), 4U);
  EXPECT_EQ(reply[2], 0x53);
  call(s, w, UsbtinyCall::pollBytes, 0x7F7F);
  EXPECT_EQ(s.poll1, 0x7F);
  EXPECT_EQ(s.poll2, 0x7F);
  // Odd and even byte addresses: the high and low bytes of words 3 to 5.
  const std::array<std::uint8_t, 5> flash{0x12, 0x34, 0x7F, 0xFF, 0x00};
  emulator::usbtinyWriteRequest(s, w, static_cast<std::uint8_t>(UsbtinyCall::flashWrite), 9000, 7, flash.data(),
                                flash.size());
  call(s, w, UsbtinyCall::pollBytes, 0x7F80);
  const std::array<std::uint8_t, 2> eeprom{0xAB, 0xCD};
  emulator::usbtinyWriteRequest(s, w, static_cast<std::uint8_t>(UsbtinyCall::eepromWrite), 9000, 3, eeprom.data(),
                                eeprom.size());
  ASSERT_EQ(call(s, w, UsbtinyCall::flashRead, 0, 7, &reply, 5), 5U);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), reply.begin()));
  ASSERT_EQ(call(s, w, UsbtinyCall::eepromRead, 0, 3, &reply, 2), 2U);
  EXPECT_EQ(reply[0], 0xAB);
  EXPECT_EQ(reply[1], 0xCD);
  call(s, w, UsbtinyCall::powerDown);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), w.target.memory().flash.begin() + 7));
  EXPECT_EQ(w.target.memory().eeprom[3], 0xAB);
  EXPECT_EQ(w.target.memory().eeprom[4], 0xCD);
  const emulator::Report report = w.target.report();
  EXPECT_EQ(report.breachCount, 0U) << emulator::formatReport(report);
  EXPECT_EQ(report.flashWrites, 5U);
  EXPECT_EQ(report.eepromWrites, 2U);
  EXPECT_FALSE(report.resetHeld);
  EXPECT_FALSE(report.ledOn);
  EXPECT_EQ(s.blockBytes, 14U);
  // 0x7F and 0xFF cannot be told from busy: they are read back for the
  // whole time, 9000 us by the firmware's count of 32 periods (320 us) a
  // read, 29 reads each; the others a few.
  EXPECT_GE(s.polls, 2 * 29U);
}

// With no time (a paged memory's writes), each byte is written and not
// read back.
TEST(UsbtinyFirmware, WriteWithoutTimeIsNotReadBack) {
  OnTarget w(emulator::ChipType::at90s2313);
  emulator::UsbtinyState s;
  call(s, w, UsbtinyCall::powerUp, 10, 0);
  w.elapse(50'000'000);
  call(s, w, UsbtinyCall::spi, 0x53AC, 0);
  const std::array<std::uint8_t, 1> flash{0x12};
  emulator::usbtinyWriteRequest(s, w, static_cast<std::uint8_t>(UsbtinyCall::flashWrite), 0, 0, flash.data(), 1);
  EXPECT_EQ(s.polls, 0U);
  EXPECT_EQ(w.target.report().flashWrites, 1U);
}

}  // namespace
