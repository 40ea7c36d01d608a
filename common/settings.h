#pragma once
// The settings file kornwick.ini: its records, defaults and reader.

#include <cstdint>

#include "common/text_input.h"
#include "platform/console.h"

namespace common {

inline constexpr const char* kSettingsFileName = "kornwick.ini";

struct TimingCounts {
  std::uint16_t timerBase = 200;  // timer reference value T
  std::int16_t fineCount = 20;    // T / 10, and 1 when T is below 10
};

struct PortConfig {
  std::uint16_t dataPort = 0x0378;
  std::uint16_t statusPort = 0x0379;
  std::uint8_t inputMask = 0x80;
  std::uint8_t inputShift = 7;
};

// Reads lines 1 and 2 of the open settings file, prints what it applies and
// applies it. A failure is left in input.status.failed.
void loadSettings(TextInput& input, TextFile& file, TimingCounts& timing,
                  PortConfig& port, platform::Console& console);

}  // namespace common
