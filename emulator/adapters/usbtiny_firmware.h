// SPDX-License-Identifier: MIT
#pragma once
// An emulated USBtinyISP: the firmware's vendor control requests, its SCK
// made by a delay loop from the period the host gives, its LED, driving the
// chip model's wires at pin level through FirmwareWires.
//
// The firmware's answers, as the USBtinyISP's own firmware gives them:
// - ECHO: the eight bytes of the request's setup packet.
// - POWERUP: wValue's low byte is the SCK period in microseconds; the LED
//   lit and the lines driven, SCK and MOSI low, RESET low when wIndex's low
//   byte is 0 and high otherwise (a plain level: no pulse). No reply bytes.
// - POWERDOWN: the lines no longer driven (RESET rises by the target
//   board's pull-up, SCK and MOSI read low), the LED dark. No reply bytes.
// - While powered down, every request below answers no bytes and does
//   nothing (the firmware looks at its port register first).
// - SPI: wValue low, wValue high, wIndex low, wIndex high shifted out MSB
//   first; the four bytes read back, four replies. SPI1: wValue's low byte
//   alone, one reply.
// - POLL_BYTES: the two values (wValue low, high) a byte written by the
//   block writes is not taken as done at. No reply bytes.
// - FLASH_READ, EEPROM_READ: wLength bytes from the byte address in wIndex,
//   one read instruction each.
// - FLASH_WRITE, EEPROM_WRITE (host to device): the data stage's bytes from
//   the address in wIndex, one write instruction each; with a time in wValue
//   (us), each byte is then read back until it reads as written and as
//   neither poll value, the firmware counting 32 periods a read against
//   that time; with 0, no read back.
// - READ, WRITE, CLR, SET, DDRWRITE (the raw port requests of the first
//   USBtiny): READ answers one byte, the rest none; they are counted and
//   reach no wire.
// Each half period of SCK is the firmware's delay loop, 0.5 us a count of
// the period (a period of 0 counts 256).
//
// The state is one trivially copyable record, so that the front can map it
// shared; nothing here allocates or calls the operating system.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "emulator/adapters/firmware_wires.h"
#include "emulator/adapters/usb_descriptors.h"
#include "emulator/chip/emulation.h"

namespace emulator {

// The USBtinyISP as it enumerates: a vendor-specific low-speed device with
// a product string and no manufacturer or serial string.
inline constexpr UsbIdentity kUsbtinyIdentity{0x1781, 0x0C9F, 0x0104, 0xFF, 0x00, 50, nullptr, "USBtinyISP"};

// The firmware's request numbers.
enum class UsbtinyCall : std::uint8_t {
  echo = 0,
  read = 1,
  write = 2,
  clear = 3,
  set = 4,
  powerUp = 5,
  powerDown = 6,
  spi = 7,
  pollBytes = 8,
  flashRead = 9,
  flashWrite = 10,
  eepromRead = 11,
  eepromWrite = 12,
  ddrWrite = 13,
  spi1 = 14,
};

// The half period of SCK in ns for the period POWERUP gave.
std::uint64_t usbtinyHalfPeriod(std::uint8_t period);

struct UsbtinyState {
  std::uint8_t sckPeriod = 0;  // as POWERUP set it
  bool powered = false;
  std::uint8_t poll1 = 0;
  std::uint8_t poll2 = 0;
  WireLevels pins{};
  // Counted for the tests and the report.
  std::uint64_t requests = 0;
  std::uint64_t spis = 0;
  std::uint64_t powerUps = 0;
  std::uint64_t blockBytes = 0;  // bytes moved by the block reads and writes
  std::uint64_t polls = 0;       // reads of a block write's bytes
  std::uint64_t ignored = 0;     // raw port requests, and requests while powered down
};

static_assert(std::is_trivially_copyable_v<UsbtinyState>);

// One vendor request to the device, device to host. Writes at most
// `capacity` reply bytes and returns their count.
std::size_t usbtinyRequest(UsbtinyState& state, FirmwareWires& wires, std::uint8_t request,
                           std::uint16_t value, std::uint16_t index, std::uint8_t* reply,
                           std::size_t capacity);

// The data stage of a host-to-device request: FLASH_WRITE and EEPROM_WRITE
// write `size` bytes; any other request takes them and does nothing.
// Returns the count taken.
std::size_t usbtinyWriteRequest(UsbtinyState& state, FirmwareWires& wires, std::uint8_t request,
                                std::uint16_t value, std::uint16_t index, const std::uint8_t* data,
                                std::size_t size);

}  // namespace emulator
