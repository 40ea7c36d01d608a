// SPDX-License-Identifier: MIT
#pragma once
// A fake GPIO chip wired to an emulated target: after every set of values
// the line levels become the data register value of the emulated adapter,
// and MISO reads back from its status register. The wiring here is the
// tests' own reading of the adapter (MOSI = bit 0, SCK = bit 1, RESET low
// = bit 4, status bit 7 = NOT MISO), kept apart from the backend's.

#include <cstdint>
#include <memory>

#include "emulator/target/target.h"
#include "platform/adapters/adapter_choice.h"
#include "platform/adapters/gpio_port.h"
#include "tests/support/fake_gpio_chip.h"

namespace testsupport {

struct GpioBridge {
  GpioBridge(emulator::Target& target, platform::GpioWiring wiring, std::uint16_t dataAddress,
             const char* consumer)
      : lines(std::move(wiring)),
        data(dataAddress),
        status(dataAddress == 0x0040 ? std::uint16_t{0x0042}
                                     : static_cast<std::uint16_t>(dataAddress + 1)),
        statusNotMiso(dataAddress == 0x0040 ? std::uint8_t{0x04} : std::uint8_t{0x80}),
        adapter(target.ports().open(dataAddress).port),
        access(lines, consumer, chip) {
    chip.afterSet = [this] { forward(); };
    chip.inputLevel = [this](std::uint32_t offset) {
      const bool notMiso = (adapter->read(status) & statusNotMiso) != 0;
      return offset == lines.miso.offset && (notMiso == lines.miso.inverted);
    };
  }

  // The level of a line as the chip pin sees it, past any inverting stage.
  bool pin(const platform::GpioLine& line) const {
    return chip.levels.at(line.offset) != line.inverted;
  }

  void forward() {
    const bool resetLow = !pin(lines.reset);
    if (lines.led && pin(*lines.led) != resetLow) ++ledApartFromReset;
    const auto image = static_cast<std::uint8_t>(0x24 | (pin(lines.mosi) ? 0x01 : 0) |
                                                 (pin(lines.sck) ? 0x02 : 0) |
                                                 (resetLow ? 0x10 : 0));
    adapter->write(data, image);
  }

  platform::GpioWiring lines;
  std::uint16_t data;
  std::uint16_t status;
  std::uint8_t statusNotMiso;
  int ledApartFromReset = 0;  // writes where the LED line did not follow RESET
  FakeGpioChip chip;
  std::unique_ptr<platform::IoPort> adapter;
  platform::GpioAdapterAccess access;
};

inline platform::GpioWiring piHeaderWiring() {
  return {"/dev/gpiochip0", {10, false}, {11, false}, {9, false}, {25, false},
          platform::GpioLine{24, false}};
}

}  // namespace testsupport
