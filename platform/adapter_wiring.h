// SPDX-License-Identifier: MIT
#pragma once
// The programming adapter's wiring on the parallel port, in one table: which
// data-register bit drives which line of the chip, the patterns of the
// adapter's own control lines, and where the chip's serial answer comes in
// on the status register. The parallel port's pins derive every mask and
// pattern from it; nothing else on the programmer's side spells them.

#include <cstdint>

#include "platform/adapter_pins.h"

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

  // The control bits that go with a state of the control lines: the idle
  // pattern at rest, plus the power-up bit in the first power-up step, none
  // while programming but the pulse before a byte.
  constexpr std::uint8_t control(ControlLines lines) const {
    switch (lines) {
      case ControlLines::rest: return idle;
      case ControlLines::powerUp: return static_cast<std::uint8_t>(idle | bitMask(powerUpBit));
      case ControlLines::quiet: return 0;
      case ControlLines::sendPulse: return bitMask(sendPulseBit);
      case ControlLines::receivePulse: return bitMask(receivePulseBit);
    }
    return idle;
  }
  // The data register value that sets the pins. One bit holds RESET and
  // lights the LED, so the LED follows RESET here.
  constexpr std::uint8_t image(const PinLevels& pins) const {
    return static_cast<std::uint8_t>((pins.mosi ? bitMask(mosiBit) : 0U) |
                                     (pins.sck ? bitMask(sckBit) : 0U) |
                                     (pins.resetHeld ? bitMask(resetBit) : 0U) |
                                     control(pins.control));
  }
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
