// SPDX-License-Identifier: MIT
#pragma once
// Drives an emulated target at pin level through its port, for the tests:
// a minimal SPI master written from the chip's pin description (MOSI set
// while SCK is low, sampled by the chip on the rising edge; MISO read while
// SCK is high), not from the programmer's code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "emulator/target/target.h"

namespace emutest {

inline constexpr std::uint64_t kMs = 1'000'000;
inline constexpr std::uint64_t kUs = 1'000;

// What the data sheets give for data polling: reading the location being
// written returns the flash polling value, or for EEPROM P1 and then P2,
// until the write is done. A byte equal to one of them cannot be told from
// a running write: the programmer waits the longest write time instead.
struct PollingValues {
  std::uint8_t flash;
  std::uint8_t eepromP1;
  std::uint8_t eepromP2;
};
inline constexpr PollingValues kPolling1200{0xFF, 0x00, 0xFF};
inline constexpr PollingValues kPolling2313{0x7F, 0x80, 0x7F};
inline constexpr std::uint64_t kLongestWrite = 9 * kMs;  // tWD_PROG at the lowest supply

// What one polled write saw: the first answer and the number of reads.
struct Polled {
  std::uint8_t firstAnswer = 0;
  int reads = 0;   // 0: the value cannot be polled, the full write time was waited
  bool done = false;  // the location gave the value back
};

class BitBang {
 public:
  explicit BitBang(emulator::Target& target, std::uint16_t dataAddress = 0x0378)
      : target_(target),
        port_(target.ports().open(dataAddress).port),
        data_(dataAddress),
        status_(dataAddress == 0x0040 ? std::uint16_t{0x0042}
                                      : static_cast<std::uint16_t>(dataAddress + 1)),
        misoMask_(dataAddress == 0x0040 ? std::uint8_t{0x04} : std::uint8_t{0x80}) {}

  // Half period of SCK in nanoseconds (a multiple of 125 ns is exact; each
  // port access adds 125 ns on top).
  std::uint64_t halfPeriod = 10 * kUs;
  // Wait after each instruction.
  std::uint64_t gap = 0;

  void wait(std::uint64_t ns) { target_.clock().wait(ns / 125); }
  void set(std::uint8_t value) {
    lines_ = value;
    port_->write(data_, value);
  }
  void setBit(std::uint8_t mask, bool on) {
    set(on ? static_cast<std::uint8_t>(lines_ | mask) : static_cast<std::uint8_t>(lines_ & ~mask));
  }
  bool miso() { return (port_->read(status_) & misoMask_) == 0; }

  void resetLow() { setBit(0x10, true); }
  void resetHigh() { setBit(0x10, false); }
  // RESET and SCK low, then the 20 ms the chip needs before Programming Enable.
  void enterProgramming() {
    set(0x00);
    wait(kMs);
    resetLow();
    wait(21 * kMs);
  }

  std::uint8_t transfer(std::uint8_t out) {
    std::uint8_t in = 0;
    for (int bit = 7; bit >= 0; --bit) {
      setBit(0x01, ((out >> bit) & 1) != 0);
      wait(halfPeriod);
      setBit(0x02, true);
      wait(halfPeriod);
      in = static_cast<std::uint8_t>((in << 1) | (miso() ? 1 : 0));
      setBit(0x02, false);
    }
    return in;
  }

  std::array<std::uint8_t, 4> instruction(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                          std::uint8_t d) {
    std::array<std::uint8_t, 4> in{transfer(a), transfer(b), transfer(c), transfer(d)};
    wait(gap);
    return in;
  }

  // An instruction whose bit `shortBit` (0 the first, 31 the last) has SCK
  // high for one port access only: a breach on either chip.
  std::array<std::uint8_t, 4> instructionWithShortHigh(std::array<std::uint8_t, 4> bytes, int shortBit) {
    std::array<std::uint8_t, 4> in{};
    for (int bit = 0; bit < 32; ++bit) {
      const auto byte = static_cast<std::size_t>(bit / 8);
      setBit(0x01, ((bytes[byte] >> (7 - bit % 8)) & 1) != 0);
      wait(halfPeriod);
      setBit(0x02, true);
      if (bit != shortBit) wait(halfPeriod);
      in[byte] = static_cast<std::uint8_t>((in[byte] << 1) | (miso() ? 1 : 0));
      setBit(0x02, false);
    }
    wait(gap);
    return in;
  }

  // Programming Enable; answers the byte that came back during the third byte.
  std::uint8_t enable() {
    const auto in = instruction(0xAC, 0x53, 0x00, 0x00);
    return in[2];
  }
  std::uint8_t signature(std::uint8_t index) { return instruction(0x30, 0x00, index, 0x00)[3]; }
  std::uint8_t readFlash(std::uint16_t byteAddress) {
    const auto word = static_cast<std::uint16_t>(byteAddress >> 1);
    return instruction((byteAddress & 1) != 0 ? 0x28 : 0x20, static_cast<std::uint8_t>(word >> 8),
                       static_cast<std::uint8_t>(word), 0x00)[3];
  }
  void writeFlash(std::uint16_t byteAddress, std::uint8_t value) {
    const auto word = static_cast<std::uint16_t>(byteAddress >> 1);
    instruction((byteAddress & 1) != 0 ? 0x48 : 0x40, static_cast<std::uint8_t>(word >> 8),
                static_cast<std::uint8_t>(word), value);
    wait(10 * kMs);
  }
  std::uint8_t readEeprom(std::uint8_t address) {
    return instruction(0xA0, 0x00, address, 0x00)[3];
  }
  void writeEeprom(std::uint8_t address, std::uint8_t value) {
    instruction(0xC0, 0x00, address, value);
    wait(10 * kMs);
  }
  // Writes like a polling programmer: the write instruction, then reads of
  // the same location until it gives the value back (at most the longest
  // write time).
  Polled writeFlashPolling(std::uint16_t byteAddress, std::uint8_t value, const PollingValues& p) {
    const auto word = static_cast<std::uint16_t>(byteAddress >> 1);
    instruction((byteAddress & 1) != 0 ? 0x48 : 0x40, static_cast<std::uint8_t>(word >> 8),
                static_cast<std::uint8_t>(word), value);
    if (value == p.flash) return waitLongestWrite();
    return poll(value, [&] { return readFlash(byteAddress); });
  }
  Polled writeEepromPolling(std::uint8_t address, std::uint8_t value, const PollingValues& p) {
    instruction(0xC0, 0x00, address, value);
    if (value == p.eepromP1 || value == p.eepromP2) return waitLongestWrite();
    return poll(value, [&] { return readEeprom(address); });
  }
  void chipErase() {
    instruction(0xAC, 0x80, 0x00, 0x00);
    wait(20 * kMs);
  }
  void writeLock(std::uint8_t lockByte) { instruction(0xAC, lockByte, 0x00, 0x00); }
  // RESET high and low again, then the wait for Programming Enable.
  void resetPulse() {
    resetHigh();
    wait(kMs);
    resetLow();
    wait(21 * kMs);
  }

 private:
  Polled waitLongestWrite() {
    wait(kLongestWrite);
    return {0, 0, true};
  }
  template <typename Read>
  Polled poll(std::uint8_t value, Read read) {
    Polled polled;
    const std::uint64_t until = target_.nowNanoseconds() + kLongestWrite;
    do {
      const std::uint8_t answer = read();
      if (polled.reads++ == 0) polled.firstAnswer = answer;
      polled.done = answer == value;
    } while (!polled.done && target_.nowNanoseconds() < until);
    return polled;
  }

  emulator::Target& target_;
  std::unique_ptr<platform::IoPort> port_;
  std::uint16_t data_;
  std::uint16_t status_;
  std::uint8_t misoMask_;
  std::uint8_t lines_ = 0;
};

}  // namespace emutest
