// SPDX-License-Identifier: MIT
#pragma once
// The outputs and the input of an adapter that the program clocks itself:
// what the bit-bang engine drives.

#include <cstdint>

namespace platform {

// The parallel adapter's own control lines (not wired to the chip), which
// the engine sets with every change of the pins: at rest (idle, LED check),
// raised for the first power-up step, quiet while programming, or one of the
// two pulses that go before each byte sent or received. An adapter without
// such lines ignores them.
enum class ControlLines : std::uint8_t { rest, powerUp, quiet, sendPulse, receivePulse };

struct PinLevels {
  bool mosi = false;
  bool sck = false;
  bool resetHeld = false;  // RESET low: the chip held for programming
  bool led = false;        // the programming LED lit
  ControlLines control = ControlLines::rest;
  bool operator==(const PinLevels&) const = default;
};

// Contract: set() puts every output at its level in one change, at once, and
// never fails (an access the system refuses is lost); miso() reads the
// chip's serial output as it is at that moment (false where it cannot be
// read). Neither waits. moves(from, to) says whether setting `to` while
// `from` stands would move any line this adapter has; the engine leaves out
// a change that moves none. The default, every change made, is for an
// adapter whose every write counts (the parallel port: its control lines and
// the time of each write); one without those lines says so and saves the
// calls.
class AdapterPins {
 public:
  virtual ~AdapterPins() = default;
  virtual void set(const PinLevels& levels) = 0;
  virtual bool miso() = 0;
  virtual bool moves(const PinLevels& /*from*/, const PinLevels& /*to*/) const { return true; }
};

}  // namespace platform
