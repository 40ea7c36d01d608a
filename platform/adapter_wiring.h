// SPDX-License-Identifier: MIT
#pragma once
// The programming adapter's wiring on the parallel port, in one table: which
// data-register bit drives which line of the chip, the idle pattern, and
// where the chip's serial answer comes in on the status register. The port
// backends, the port output and the serial link derive every mask and
// pattern from it; nothing else on the programmer's side spells them.

#include <array>
#include <cstdint>

namespace platform {

// The mask of bit `bit` of a register.
constexpr std::uint8_t bitMask(unsigned bit) { return static_cast<std::uint8_t>(1U << bit); }

struct AdapterWiring {
  // Bit numbers of the data register.
  std::uint8_t mosiBit;          // serial data to the chip
  std::uint8_t sckBit;           // serial clock
  std::uint8_t resetBit;         // holds the chip for programming; lights the write LED
  std::uint8_t powerUpBit;       // adapter control, set only in the first power-up step
  std::uint8_t sendPulseBit;     // pulsed high then low before each byte sent
  std::uint8_t receivePulseBit;  // pulsed high then low before each byte received
  // The data register at rest: chip released, LED off.
  std::uint8_t idle;

  constexpr std::uint8_t mosi() const { return bitMask(mosiBit); }
  constexpr std::uint8_t sck() const { return bitMask(sckBit); }
  constexpr std::uint8_t reset() const { return bitMask(resetBit); }
  constexpr std::uint8_t sendPulse() const { return bitMask(sendPulseBit); }
  constexpr std::uint8_t receivePulse() const { return bitMask(receivePulseBit); }
  // The steps that take the chip into programming, in order.
  constexpr std::array<std::uint8_t, 3> powerUp() const {
    return {static_cast<std::uint8_t>(idle | bitMask(powerUpBit)), idle, reset()};
  }
  // The LED check: the idle pattern with the LED lit.
  constexpr std::uint8_t ledOn() const { return static_cast<std::uint8_t>(idle | reset()); }
};

inline constexpr AdapterWiring kAdapterWiring{
    .mosiBit = 0,
    .sckBit = 1,
    .resetBit = 4,
    .powerUpBit = 3,
    .sendPulseBit = 6,
    .receivePulseBit = 7,
    .idle = 0x24,  // bits 2 and 5: the adapter's own control lines
};

// Where the chip's serial output (MISO) is read: the status register at the
// data address plus `statusOffset`, inverted on bit `misoBit` (a clear bit
// carries a 1 from the chip).
struct StatusLayout {
  std::uint16_t statusOffset;
  std::uint8_t misoBit;

  constexpr std::uint8_t misoMask() const { return bitMask(misoBit); }
};

// PC/AT ports: status at data + 1, MISO on bit 7.
inline constexpr StatusLayout kPcAtStatus{.statusOffset = 1, .misoBit = 7};
// The NEC PC-98 printer port at 0x0040: status at 0x0042, MISO on bit 2.
inline constexpr std::uint16_t kPc98DataAddress = 0x0040;
inline constexpr StatusLayout kPc98Status{.statusOffset = 2, .misoBit = 2};

// Every data address but the PC-98 one uses the PC/AT layout.
constexpr StatusLayout statusLayoutFor(std::uint16_t dataAddress) {
  return dataAddress == kPc98DataAddress ? kPc98Status : kPcAtStatus;
}

constexpr std::uint16_t statusAddressFor(std::uint16_t dataAddress) {
  return static_cast<std::uint16_t>(dataAddress + statusLayoutFor(dataAddress).statusOffset);
}

}  // namespace platform
