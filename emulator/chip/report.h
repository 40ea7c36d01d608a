// SPDX-License-Identifier: MIT
#pragma once
// The emulator's report: what the chip carried out, the timing breaches and
// the adapter's state at the end, as a record and as `key: value` lines.

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/chip/chip.h"
#include "emulator/chip/records.h"

namespace emulator {

struct EmulationState;

struct TimingBreach {
  BreachKind kind;
  std::uint64_t timeNanoseconds;
  std::string detail;
};

// The counters, then what the report adds to them.
struct Report : Counters {
  ChipType chip = ChipType::at90s2313;
  std::uint64_t breachCount = 0;  // all breaches; `breaches` lists the first 64
  std::vector<TimingBreach> breaches;
  Margins margins;  // smallest margin of each timing rule
  std::uint64_t ledOnNanoseconds = 0;
  bool gpio = false;              // a GPIO adapter or a USBasp: no data register
  std::uint8_t dataRegister = 0;  // the adapter's data register at the end
  bool resetHeld = false;         // RESET held low at the end
  bool ledOn = false;
  std::uint16_t boards = 0;  // a batch: its boards (0: no batch)
  std::uint16_t boardsTakenAway = 0;
};

// Builds the report from the model's records; `now` closes an open LED period.
Report makeReport(const EmulationState& state, std::uint64_t now);

// The report as `key: value` lines.
std::string formatReport(const Report& report);

}  // namespace emulator
