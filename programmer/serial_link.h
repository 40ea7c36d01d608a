// SPDX-License-Identifier: MIT
#pragma once
// Serial transfer to the chip over the adapter's data and status registers,
// and the chip's four-byte programming instructions on top of it.

#include <cstdint>

#include "common/delays.h"
#include "common/port_output.h"
#include "common/settings.h"

namespace programmer {

// Lock bytes of the write-lock-bits instruction.
inline constexpr std::uint8_t kLockNone = 0xFF;
inline constexpr std::uint8_t kLockWrite = 0xFD;
inline constexpr std::uint8_t kLockWriteAndRead = 0xF9;

// Which byte of a program word an instruction addresses.
enum class WordByte : std::uint8_t { low, high };

// Nothing is read back while sending and nothing is polled: every
// instruction is followed by its fixed wait.
class SerialLink {
 public:
  SerialLink(common::PortOutput& output, common::Delays& delays, const common::PortConfig& config)
      : output_(output), delays_(delays), config_(config) {}

  // 8 bits, most significant first: 27 port writes.
  void sendByte(std::uint8_t value);
  // 8 bits, most significant first: 18 port writes and 8 status reads.
  std::uint8_t receiveByte();
  // Takes the chip into its programming state.
  void powerUpSequence();
  // powerUpSequence, then programmingEnable: how every pass begins.
  void enterProgramming();

  void programmingEnable();
  void chipErase();
  void writeFlash(WordByte half, std::uint16_t word, std::uint8_t value);
  std::uint8_t readFlash(WordByte half, std::uint16_t word);
  // Only the low eight bits of the address reach the chip.
  void writeEeprom(std::uint16_t address, std::uint8_t value);
  std::uint8_t readEeprom(std::uint16_t address);
  void writeLockBits(std::uint8_t lockByte);
  // No wait afterwards: the caller waits.
  std::uint8_t readSignature(std::uint8_t index);

 private:
  void send(std::uint8_t first, std::uint8_t second, std::uint8_t third);
  void send(std::uint8_t first, std::uint8_t second, std::uint8_t third, std::uint8_t fourth);
  void writeBit(std::uint8_t mask, bool set);

  common::PortOutput& output_;
  common::Delays& delays_;
  const common::PortConfig& config_;
};

}  // namespace programmer
