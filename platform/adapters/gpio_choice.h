// SPDX-License-Identifier: MIT
#pragma once
// GPIO lines as KORNWICK_ADAPTER names them: gpio:CHIP:mosi=N,sck=N,miso=N,reset=N[,led=N]
// (a line inverted with a "-" after its number).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/adapters/choice_parse.h"

namespace platform {

struct GpioLine {
  std::uint32_t offset = 0;
  bool inverted = false;
  bool operator==(const GpioLine&) const = default;
};

// The chip and the lines that carry the adapter's signals.
struct GpioWiring {
  std::string chip;
  GpioLine mosi;
  GpioLine sck;
  GpioLine miso;
  GpioLine reset;
  std::optional<GpioLine> led;
  bool operator==(const GpioWiring&) const = default;
};

using GpioParse = ChoiceParse<GpioWiring>;

// Reads what follows "gpio:".
GpioParse parseGpioChoice(std::string_view rest);

// The lines in the notation of KORNWICK_ADAPTER, in the order mosi, sck,
// miso, reset, led: "mosi=10,sck=11,miso=9,reset=25-,led=24".
std::string formatGpioLines(const GpioWiring& wiring);

}  // namespace platform
