// SPDX-License-Identifier: MIT
#pragma once
// The settings file kornwick.ini: its records, defaults and reader.

#include <cstdint>

#include "common/text_input.h"
#include "platform/adapter_wiring.h"
#include "platform/console.h"

namespace common {

inline constexpr const char* kSettingsFileName = "kornwick.ini";

struct TimingCounts {
  std::uint16_t timerBase = 200;  // timer reference value T
  std::int16_t fineCount = 20;    // T / 10, and 1 when T is below 10
};

inline constexpr std::uint16_t kDefaultDataPort = 0x0378;

// The port of the adapter: its data register, and the status register and
// bit that carry the chip's answer, as the adapter's wiring gives them.
struct PortConfig {
  std::uint16_t dataPort = kDefaultDataPort;
  std::uint16_t statusPort = platform::statusAddressFor(kDefaultDataPort);
  std::uint8_t inputMask = platform::statusLayoutFor(kDefaultDataPort).misoMask();
  std::uint8_t inputShift = platform::statusLayoutFor(kDefaultDataPort).misoBit;
};

// Reads lines 1 and 2 of the open settings file, prints what it applies and
// applies it. A failure is left in input.status.failed.
void loadSettings(TextInput& input, TextFile& file, TimingCounts& timing,
                  PortConfig& port, platform::Console& console);

}  // namespace common
