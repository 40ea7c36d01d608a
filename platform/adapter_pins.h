// SPDX-License-Identifier: MIT
#pragma once
// The outputs and the input of an adapter that the program clocks itself:
// what the bit-bang engine drives.

#include <cstdint>
#include <span>

namespace platform {

class PinSteps;  // platform/pin_steps.h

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
//
// playAtOnce() is the faster path beside set() and miso(), for an adapter
// that makes many changes in one transfer: it makes every change of
// `steps` in order, holds each at least its bit delays of
// `bitDelayNanoseconds`, writes what MISO read at each sample into
// `samples` in order, and returns true. The default has no such path and
// returns false; the engine then makes the changes one at a time and waits
// the delays itself.
class AdapterPins {
 public:
  virtual ~AdapterPins() = default;
  virtual void set(const PinLevels& levels) = 0;
  virtual bool miso() = 0;
  virtual bool moves(const PinLevels& /*from*/, const PinLevels& /*to*/) const { return true; }
  virtual bool playAtOnce(const PinSteps& /*steps*/, std::uint64_t /*bitDelayNanoseconds*/,
                          std::span<bool> /*samples*/) {
    return false;
  }
};

}  // namespace platform
