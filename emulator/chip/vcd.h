// SPDX-License-Identifier: MIT
#pragma once
// Value change dumps of the adapter's lines, for GTKWave, PulseView and
// sigrok's decoders.

#include <cstdint>
#include <ostream>

#include "emulator/chip/records.h"

namespace emulator {

// Writes one signal per line: MOSI, SCK, RESET (the pin, low while data bit
// 4 is set), LED (the event's own; data bit 4 on the parallel adapter),
// MISO and the data bits that reach no chip pin (D2, D3, D5, D6, D7; always
// 0 on a GPIO adapter). Timescale 1 ns.
class VcdWriter {
 public:
  explicit VcdWriter(std::ostream& out) : out_(out) {}
  void begin(std::uint8_t data, bool miso);
  void change(const TraceEvent& event);
  void end(std::uint64_t time);

 private:
  void values(std::uint8_t data, bool miso, bool led, bool all);

  std::ostream& out_;
  std::uint8_t data_ = 0;
  bool miso_ = true;
  bool led_ = false;
  std::uint64_t time_ = 0;
};

}  // namespace emulator
