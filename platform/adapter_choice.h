// SPDX-License-Identifier: MIT
#pragma once
// Which adapter the programs drive, as the environment variable
// KORNWICK_ADAPTER names it:
//
//   (unset), (empty) or parport    the parallel port of the settings file
//   gpio:CHIP:LINES                the GPIO character device CHIP (a path)
//
// LINES is a comma-separated list of NAME=OFFSET with the names mosi, sck,
// miso, reset (each required) and led (optional), in any order, each once.
// OFFSET is the decimal line offset on the chip (0 to 65535); a trailing
// "-" (reset=25-) marks a line inverted by a buffer stage between board and
// chip, so the backend drives (or reads) the opposite level. No two names
// may share an offset.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

enum class AdapterKind : std::uint8_t { parport, gpio };

struct AdapterChoice {
  AdapterKind kind = AdapterKind::parport;
  GpioWiring gpio;  // only for AdapterKind::gpio
  bool operator==(const AdapterChoice&) const = default;
};

// Either the choice, or the one line (UTF-8) that says why the value cannot
// be used.
struct AdapterParse {
  std::optional<AdapterChoice> choice;
  std::string failure;
};

// Reads the value of KORNWICK_ADAPTER; nullopt when it is not set.
AdapterParse parseAdapterChoice(std::optional<std::string_view> value);

// The lines in the notation of KORNWICK_ADAPTER, in the order mosi, sck,
// miso, reset, led: "mosi=10,sck=11,miso=9,reset=25-,led=24".
std::string formatGpioLines(const GpioWiring& wiring);

}  // namespace platform
