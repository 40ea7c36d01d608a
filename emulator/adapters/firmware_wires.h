// SPDX-License-Identifier: MIT
#pragma once
// What an emulated programmer's firmware (the USBasp's, the USBtiny's)
// drives and reads on the chip model, and the time its work takes.

#include <cstdint>

#include "emulator/chip/emulation.h"

namespace emulator {

class FirmwareWires {
 public:
  virtual void set(const WireLevels& pins) = 0;
  virtual bool miso() = 0;
  virtual void elapse(std::uint64_t nanoseconds) = 0;
  // The USB transfer's own time around the firmware's work; where a real
  // bus carries the request, it has taken it already.
  virtual void transferTime(std::uint64_t nanoseconds) { elapse(nanoseconds); }

 protected:
  ~FirmwareWires() = default;
};

}  // namespace emulator
